// The bypass controller protocol against the xgbe model's controller on the SDP pins: the framing and
// the word received, the read-back rule, setting a field and reading an EEPROM byte, and the MAC types
// without the controller's pins.
#include <gtest/gtest.h>

#include "../tundro_fixture.h"
#include "module3/shared/tundro_api.h"
#include "module3/shared/tundro_bypass_sdp.h"
#include "module3/shared/tundro_regs.h"

namespace {

using tundrotest::TundroTest;

class TundroBypassProtocol : public TundroTest {
  protected:
    void OpenBypass(const std::string& chip, const std::string& keys = "") {
        Boot(chip, "bypass = true\n" + keys);
        ASSERT_EQ(Open(), 0u);
    }
    u64 Now() const { return Machine().clock().nowNs(); }
    const std::vector<std::uint32_t>& Words() const { return Model().bypassWords(); }
};

// Both pin maps carry the word whole: the controller decodes each bit the host clocks out, and its answer
// comes back with the command bits in 31:30.
TEST_F(TundroBypassProtocol, ExchangesOneWordEachWayOnBothPinMaps) {
    for (const std::string chip : {"t102", "t104"}) {
        SCOPED_TRACE(chip);
        OpenBypass(chip, "bypass_log_newest = 17\n");
        u32 status = 0xFFFFFFFFu;
        const u64 start = Now();
        ASSERT_EQ(tundro_bypass_rw_generic(Hw(), 0x6155AA33u, &status), TUNDRO_SUCCESS);
        const u64 took = Now() - start;
        EXPECT_GE(took, 120000000ull) << "about 130 ms of held lines";
        EXPECT_LE(took, 160000000ull);
        EXPECT_EQ(Words(), (std::vector<std::uint32_t>{0x6155AA33u}));
        EXPECT_EQ(Model().bypassControl(1), 0x0155AA33u) << "bits 25:0 written";
        EXPECT_EQ(status, 0x40000000u) << "the register's content before the write";

        ASSERT_EQ(tundro_bypass_rw_generic(Hw(), 0x40000000u, &status), TUNDRO_SUCCESS);
        EXPECT_EQ(status, 0x4155AA33u);
        // Command 2: the newest log index in 27:20, the chosen address and its byte (byte 1: the log start).
        Model().setBypassEeprom(1, 0x10);
        ASSERT_EQ(tundro_bypass_rw_generic(Hw(), 0xA0000100u, &status), TUNDRO_SUCCESS);
        ASSERT_EQ(tundro_bypass_rw_generic(Hw(), 0x80000100u, &status), TUNDRO_SUCCESS);
        EXPECT_EQ(status, 0x80000000u | 17u << 20 | 0x0110u);
        // Whatever the controller drives in bits 31:30, the command's bits stand there.
        ASSERT_EQ(tundro_bypass_rw_generic(Hw(), 0xC0000000u, &status), TUNDRO_SUCCESS);
        EXPECT_EQ(status, 0xC0000000u);
        // The clock and data-out pins end driven high (stop), data in an input.
        u32 esdp = 0;
        ASSERT_EQ(HwaReadMacRegister32(handle_, TUNDRO_ESDP, &esdp), 0u);
        const u32 clock = chip == "t102" ? TUNDRO_ESDP_SDP7 : TUNDRO_ESDP_SDP2;
        const u32 dataInDir = chip == "t102" ? TUNDRO_ESDP_SDP6_DIR : TUNDRO_ESDP_SDP1_DIR;
        EXPECT_EQ(esdp & (clock | TUNDRO_ESDP_SDP0 | dataInDir), clock | TUNDRO_ESDP_SDP0);
    }
}

TEST_F(TundroBypassProtocol, ChipsWithoutThePinsRefuseEveryOperation) {
    for (const std::string chip : {"t101", "t105"}) {
        SCOPED_TRACE(chip);
        Boot(chip);
        ASSERT_EQ(Open(), 0u);
        u32 status = 0;
        u8 byte = 0;
        EXPECT_EQ(tundro_bypass_rw(Hw(), 0, &status),
                  chip == "t101" ? TUNDRO_NOT_IMPLEMENTED : TUNDRO_ERR_DEVICE_NOT_SUPPORTED);
        EXPECT_EQ(tundro_bypass_rw_generic(Hw(), 0, &status), TUNDRO_ERR_DEVICE_NOT_SUPPORTED);
        EXPECT_EQ(tundro_bypass_set_generic(Hw(), 0, 3, 1), TUNDRO_ERR_INVALID_ARGUMENT);
        EXPECT_EQ(tundro_bypass_rd_eep_generic(Hw(), 1, &byte), TUNDRO_ERR_INVALID_ARGUMENT);
    }
    OpenBypass("t102");
    EXPECT_EQ(tundro_bypass_rw_generic(Hw(), 0, nullptr), TUNDRO_ERR_PARAM);
    EXPECT_TRUE(Words().empty());
}

TEST_F(TundroBypassProtocol, ReadBackRule) {
    struct Case {
        u32 command, status;
        bool valid;
    } const cases[] = {
        {0x20001230u, 0x00001234u, true},  // command 0: same fields, status 1
        {0x20001230u, 0x00001238u, true},  // status 2
        {0x20001230u, 0x00001230u, false}, // status 0 never validates
        {0x20001233u, 0x00001234u, true},  // event type 0 (bits 1:0) is not compared
        {0x20005230u, 0x00001234u, true},  // nor the watchdog enable (bit 14)
        {0x20031230u, 0x00011234u, false}, // the timeout code is
        {0x20001270u, 0x00001234u, false}, // and event type 1 (bits 5:4)
        {0x20001230u, 0x40001234u, false}, // the command bits must match
        {0x63FFFFFFu, 0x43FFFFFFu, true},  // command 1: bits 25:0
        {0x63FFFFFFu, 0x43FFFFFEu, false}, {0x6C000000u, 0x40000000u, true}, // bits 29:26 are not compared
        {0xA0001234u, 0x80000000u, true},                                    // commands 2 and 3 always pass
        {0xE0000000u, 0xC0001111u, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tundro_bypass_valid_rd_generic(nullptr, c.command, c.status), c.valid)
            << std::hex << c.command << " " << c.status;
}

TEST_F(TundroBypassProtocol, SettingAFieldReadsWritesAndReadsBack) {
    OpenBypass("t104");
    ASSERT_EQ(tundro_bypass_set(Hw(), 0, 0x30, 0x20), TUNDRO_SUCCESS);
    ASSERT_EQ(tundro_bypass_set(Hw(), 0, 0x70000, 0x50000), TUNDRO_SUCCESS);
    EXPECT_EQ(Model().bypassControl(0), 0x50020u);
    // Each set: the read, the write with the other fields kept (the status bits go along), one read-back.
    EXPECT_EQ(Words(), (std::vector<std::uint32_t>{0, 0x20000024u, 0, 0, 0x20050024u, 0}));
}

TEST_F(TundroBypassProtocol, UnconfirmedWritesFailAfterSixReadBacks) {
    for (const std::string keys : {"bypass_status = 0\n", "bypass_never_echoes = true\n"}) {
        SCOPED_TRACE(keys);
        OpenBypass("t102", keys);
        EXPECT_EQ(tundro_bypass_set_generic(Hw(), 0, 0x70000, 0x30000), TUNDRO_ERR_BYPASS);
        ASSERT_EQ(Words().size(), 8u) << "read, write, six read-backs";
        EXPECT_EQ(std::count(Words().begin() + 2, Words().end(), 0u), 6);
    }
}

TEST_F(TundroBypassProtocol, SecondControlRegisterIsNotReadBack) {
    OpenBypass("t102", "bypass_never_echoes = true\n");
    const u64 start = Now();
    EXPECT_EQ(tundro_bypass_set_generic(Hw(), 0x40000000u, 0xFF, 0x12), TUNDRO_SUCCESS);
    EXPECT_EQ(Words(), (std::vector<std::uint32_t>{0x40000000u, 0x60000012u}));
    EXPECT_GE(Now() - start, 2 * 120000000ull + 100000000ull) << "two transfers and the 100 ms wait";
}

TEST_F(TundroBypassProtocol, ReadsAnEepromByte) {
    OpenBypass("t102");
    Model().setBypassEeprom(0x33, 0x7E);
    Model().setBypassEeprom(0x34, 0x11);
    u8 byte = 0;
    ASSERT_EQ(tundro_bypass_rd_eep(Hw(), 0x133, &byte), TUNDRO_SUCCESS);
    EXPECT_EQ(byte, 0x7E);
    EXPECT_EQ(Words(), (std::vector<std::uint32_t>{0xA0003300u, 0x80003300u}))
        << "the address masked to 8 bits";
    EXPECT_TRUE(Model().bypassEepromWrites().empty());
}

} // namespace
