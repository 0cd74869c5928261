// The bit-banged I2C master against the xgbe model's open-drain bus and its cage module: byte reads
// and writes on both register layouts, the retry rules (and the presence probe), the semaphore, bus
// recovery, clock stretching, the checksummed combined transfers and the shared-bus grant.
#include "module3/shared/tundro_api.h"
#include "module3/shared/tundro_common.h"
#include "module3/shared/tundro_i2c.h"
#include "module3/shared/tundro_regs.h"
#include "tundro_fixture.h"

namespace {

using tundrotest::TundroTest;

class TundroI2c : public TundroTest {
  protected:
    void BootI2c(const std::string& chip, const std::string& keys) {
        Boot(chip, keys);
        ASSERT_EQ(Open(), 0u);
        _HwaSetDebugMask(HWA_DEBUG_SHARED_CODE);
        (void)Messages();
        Hw()->phy.phy_semaphore_mask = TUNDRO_SWFW_PHY0;
        Hw()->phy.sfp_type = TUNDRO_SFP_TYPE_UNKNOWN;
        // The t101 reads its module through its `nl` PHY (tundro_t101_test.cpp); its lines are these.
        Hw()->phy.ops.read_i2c_eeprom = tundro_read_i2c_eeprom_generic;
        Hw()->phy.ops.read_i2c_sff8472 = tundro_read_i2c_sff8472_generic;
    }
    static std::size_t Count(const std::vector<std::string>& lines, const std::string& text) {
        std::size_t n = 0;
        for (const std::string& l : lines)
            n += l.find(text) != std::string::npos ? 1 : 0;
        return n;
    }
    u64 Now() const { return Machine().clock().nowNs(); }
};

// A device at 0xBE that records nothing itself (the bus keeps the bytes) and answers reads from a list.
class ReplyDevice : public hwasim::common::I2cDevice {
  public:
    explicit ReplyDevice(std::vector<std::uint8_t> replies) : replies_(std::move(replies)) {}
    bool select(std::uint8_t address) override { return !refusing && (address & 0xFE) == 0xBE; }
    bool writeByte(std::uint8_t) override { return true; }
    std::uint8_t readByte() override { return next_ < replies_.size() ? replies_[next_++] : 0xFF; }
    bool refusing = false;

  private:
    std::vector<std::uint8_t> replies_;
    std::size_t next_ = 0;
};

TEST_F(TundroI2c, ModuleBytesOnEveryRegisterLayout) {
    for (const char* chip : {"t101", "t102", "t104", "t105", "t106_x", "t106_a"}) {
        SCOPED_TRACE(chip);
        BootI2c(chip, "module = \"sfp_dual_sr\"\n");
        u8 value = 0;
        EXPECT_EQ(tundro_read_i2c_eeprom(Hw(), 0, &value), TUNDRO_SUCCESS);
        EXPECT_EQ(value, 0x03);
        EXPECT_EQ(tundro_read_i2c_eeprom(Hw(), 6, &value), TUNDRO_SUCCESS);
        EXPECT_EQ(value, 0x01);
        EXPECT_EQ(tundro_read_i2c_eeprom(Hw(), 38, &value), TUNDRO_SUCCESS);
        EXPECT_EQ(value, 0x6A) << "the OUI's middle byte";

        // The diagnostics page takes a write and reads it back.
        EXPECT_EQ(tundro_write_i2c_byte(Hw(), 110, TUNDRO_I2C_EEPROM_DEV_ADDR2, 0x5A), TUNDRO_SUCCESS);
        EXPECT_EQ(Model().module().byte(0xA2, 110), 0x5A);
        EXPECT_EQ(tundro_read_i2c_byte_unlocked(Hw(), 110, TUNDRO_I2C_EEPROM_DEV_ADDR2, &value),
                  TUNDRO_SUCCESS);
        EXPECT_EQ(value, 0x5A);
        EXPECT_EQ(Hw()->phy.ops.read_i2c_sff8472(Hw(), 110, &value), TUNDRO_SUCCESS);
        EXPECT_EQ(value, 0x5A);
        EXPECT_EQ(tundro_write_i2c_eeprom(Hw(), 200, 0x77), TUNDRO_SUCCESS);
        EXPECT_EQ(Model().module().byte(0xA0, 200), 0x77);

        const bool fourth = chip[3] >= '5';
        EXPECT_EQ(kestrup_test::RegisterWritesTo(fourth ? TUNDRO_I2CCTL : TUNDRO_I2CCTL_T105).size(), 0u)
            << "only the generation's own register is driven";
        // Five reads (start, repeated start, stop) and two writes (start, stop).
        EXPECT_EQ(Model().i2cBus().starts(), 12u);
        EXPECT_EQ(Model().i2cBus().stops(), 7u);
        EXPECT_EQ(Model().registerValue(TUNDRO_SW_FW_SYNC) & TUNDRO_SWFW_PHY0, 0u) << "semaphore given back";
    }
}

TEST_F(TundroI2c, ReadRetriesAndThePresenceProbe) {
    struct Case {
        const char* chip;
        u32 sfp_type;
        u8 offset;
        size_t attempts;
    };
    const Case cases[] = {
        {"t102", TUNDRO_SFP_TYPE_UNKNOWN, 3, 10},     {"t105", TUNDRO_SFP_TYPE_UNKNOWN, 3, 3},
        {"t105", TUNDRO_SFP_TYPE_UNKNOWN, 0, 3}, // byte 0, but a module is not known to be missing
        {"t105", TUNDRO_SFP_TYPE_NOT_PRESENT, 0, 10}, {"t106_a", TUNDRO_SFP_TYPE_NOT_PRESENT, 1, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.chip) + " offset " + std::to_string(c.offset));
        BootI2c(c.chip, "");
        Hw()->phy.sfp_type = c.sfp_type;
        u8 value = 0x55;
        const u64 start = Now();
        EXPECT_EQ(tundro_read_i2c_byte(Hw(), c.offset, TUNDRO_I2C_EEPROM_DEV_ADDR, &value), TUNDRO_ERR_I2C);
        EXPECT_EQ(value, 0u);
        const std::vector<std::string> lines = Messages();
        EXPECT_EQ(Count(lines, "I2C byte read error - Retrying."), c.attempts - 1);
        EXPECT_EQ(Count(lines, "I2C byte read error."), 1u);
        EXPECT_GE(Now() - start, c.attempts * 100000000ull) << "100 ms after each locked attempt";

        // Without the lock there is no pause.
        const u64 unlocked = Now();
        EXPECT_EQ(tundro_read_i2c_byte_unlocked(Hw(), c.offset, TUNDRO_I2C_EEPROM_DEV_ADDR, &value),
                  TUNDRO_ERR_I2C);
        EXPECT_LT(Now() - unlocked, 100000000ull);
    }
}

TEST_F(TundroI2c, SemaphoreRefusedLeavesTheBusAlone) {
    BootI2c("t102", "module = \"sfp_sr\"\nswfw_firmware = 0x40\n"); // the firmware holds port 0's PHY bit
    const std::size_t before = kestrup_test::RegisterWritesTo(TUNDRO_I2CCTL).size();
    u8 value = 0;
    EXPECT_EQ(tundro_read_i2c_byte(Hw(), 0, TUNDRO_I2C_EEPROM_DEV_ADDR, &value), TUNDRO_ERR_SWFW_SYNC);
    EXPECT_EQ(tundro_write_i2c_byte(Hw(), 110, TUNDRO_I2C_EEPROM_DEV_ADDR2, 8), TUNDRO_ERR_SWFW_SYNC);
    u16 word = 0;
    EXPECT_EQ(tundro_read_i2c_combined_generic_int(Hw(), 0xBE, 0, &word, true), TUNDRO_ERR_SWFW_SYNC);
    EXPECT_EQ(tundro_write_i2c_combined_generic_int(Hw(), 0xBE, 0, 0, true), TUNDRO_ERR_SWFW_SYNC);
    EXPECT_EQ(kestrup_test::RegisterWritesTo(TUNDRO_I2CCTL).size(), before);
    // The unlocked read does not ask.
    EXPECT_EQ(tundro_read_i2c_byte_unlocked(Hw(), 0, TUNDRO_I2C_EEPROM_DEV_ADDR, &value), TUNDRO_SUCCESS);
    EXPECT_EQ(value, 0x03);
}

TEST_F(TundroI2c, FailedWriteIsNotRepeated) {
    BootI2c("t105", "module = \"sfp_sr\"\nmodule_refuses = true\n");
    EXPECT_EQ(tundro_write_i2c_byte(Hw(), 110, TUNDRO_I2C_EEPROM_DEV_ADDR2, 8), TUNDRO_ERR_I2C);
    const std::vector<std::string> lines = Messages();
    EXPECT_EQ(Count(lines, "I2C byte write error."), 1u);
    EXPECT_EQ(Count(lines, "I2C ack was not received."), 1u);
    EXPECT_EQ(Model().i2cBus().starts(), 3u) << "the attempt and the bus clear's two starts";
}

TEST_F(TundroI2c, BusClearFreesAStuckTransfer) {
    BootI2c("t102", "module = \"sfp_sr\"\n");
    // Leave the module half-way through sending a byte whose bit 7 is 0: it holds the data line low.
    tundro_i2c_start(Hw());
    ASSERT_EQ(tundro_i2c_write_byte_with_ack(Hw(), 0xA1), TUNDRO_SUCCESS);
    bool bit = true;
    tundro_clock_in_i2c_bit(Hw(), &bit);
    EXPECT_FALSE(bit);
    u32 i2cctl = tundro_read_reg(Hw(), TUNDRO_I2CCTL);
    EXPECT_EQ(tundro_set_i2c_data(Hw(), &i2cctl, true), TUNDRO_ERR_I2C) << "the module still drives the line";
    EXPECT_TRUE(Contains(Messages(), "Error - I2C data was not set to 1."));

    tundro_i2c_bus_clear(Hw());
    i2cctl = tundro_read_reg(Hw(), TUNDRO_I2CCTL);
    EXPECT_EQ(tundro_set_i2c_data(Hw(), &i2cctl, true), TUNDRO_SUCCESS);
    u8 value = 0;
    EXPECT_EQ(tundro_read_i2c_eeprom(Hw(), 3, &value), TUNDRO_SUCCESS);
    EXPECT_EQ(value, 0x10);
}

TEST_F(TundroI2c, ClockStretching) {
    // A device that holds the clock for a while after each acknowledge: the master waits for it.
    BootI2c("t105", "module = \"sfp_lr\"\ni2c_stretch_us = 50\n");
    u8 value = 0;
    EXPECT_EQ(tundro_read_i2c_eeprom(Hw(), 3, &value), TUNDRO_SUCCESS);
    EXPECT_EQ(value, 0x20);

    // One that never lets go: each raise gives up after 500 tries and the transfer goes on (and fails).
    BootI2c("t105", "module = \"sfp_lr\"\ni2c_clock_held = true\n");
    const u64 start = Now();
    EXPECT_EQ(tundro_read_i2c_byte_unlocked(Hw(), 3, TUNDRO_I2C_EEPROM_DEV_ADDR, &value), TUNDRO_ERR_I2C);
    EXPECT_GE(Now() - start, 500000ull) << "at least one raise of 500 x 1 us";
    EXPECT_LT(Now() - start, 5000000000ull) << "bounded";
}

TEST_F(TundroI2c, CombinedTransfersCarryTheirChecksums) {
    EXPECT_EQ(tundro_ones_comp_byte_add(0xFF, 0x02), 0x02) << "the carry goes round";
    EXPECT_EQ(tundro_ones_comp_byte_add(0x25, 0x34), 0x59);

    BootI2c("t106_x", "");
    ReplyDevice device({0x12, 0x34, 0xB9});
    Model().i2cBus().attach(&device);
    u16 value = 0;
    ASSERT_EQ(tundro_read_i2c_combined_generic_int(Hw(), 0xBE, 0x1234, &value, true), TUNDRO_SUCCESS);
    EXPECT_EQ(value, 0x1234u);
    // Address high byte ((0x1234 >> 7) & 0xFE) | 1 = 0x25, low 0x34, checksum ~(0x25 + 0x34) = 0xA6.
    EXPECT_EQ(Model().i2cBus().written(), (std::vector<std::uint8_t>{0xBE, 0x25, 0x34, 0xA6, 0xBF}));

    ASSERT_EQ(tundro_write_i2c_combined_generic_int(Hw(), 0xBE, 0x1234, 0xABCD, false), TUNDRO_SUCCESS);
    // 0x24 + 0x34 + 0xAB + 0xCD with the carries going round is 0xD1; its complement 0x2E.
    EXPECT_EQ(Model().i2cBus().written(), (std::vector<std::uint8_t>{0xBE, 0x24, 0x34, 0xAB, 0xCD, 0x2E}));

    device.refusing = true;
    (void)Messages();
    EXPECT_EQ(tundro_read_i2c_combined_generic_int(Hw(), 0xBE, 0x1234, &value, true), TUNDRO_ERR_I2C);
    std::vector<std::string> lines = Messages();
    EXPECT_EQ(Count(lines, "I2C byte read combined error - Retrying."), 2u);
    EXPECT_EQ(Count(lines, "I2C byte read combined error."), 1u);
    EXPECT_EQ(tundro_write_i2c_combined_generic_int(Hw(), 0xBE, 0x1234, 1, true), TUNDRO_ERR_I2C);
    lines = Messages();
    EXPECT_EQ(Count(lines, "I2C byte write combined error."), 1u);
    Model().i2cBus().detach(&device);
}

// The device gone at the last transaction of a combined transfer (the release of the PHY's semaphore):
// neither transfer answers success, and the read gives no value.
TEST_F(TundroI2c, CombinedTransfersWhoseDeviceGoesAtTheReleaseFail) {
    struct Row {
        const char* name;
        bool read;
    } const rows[] = {{"read", true}, {"write", false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto run = [&](u16* value) {
            return row.read ? tundro_read_i2c_combined_generic_int(Hw(), 0xBE, 0x1234, value, true)
                            : tundro_write_i2c_combined_generic_int(Hw(), 0xBE, 0x1234, 0xABCD, true);
        };
        BootI2c("t106_x", "");
        ReplyDevice clean({0x12, 0x34, 0xB9});
        Model().i2cBus().attach(&clean);
        Model().refusals().clearLog();
        u16 value = 0;
        ASSERT_EQ(run(&value), TUNDRO_SUCCESS);
        const std::uint64_t transactions = Model().refusals().count();
        ASSERT_GE(transactions, 2u) << "the semaphore taken and given back";
        Model().i2cBus().detach(&clean);

        BootI2c("t106_x", "");
        ReplyDevice device({0x12, 0x34, 0xB9});
        Model().i2cBus().attach(&device);
        Model().refusals().arm({.at = transactions, .how = hwasim::common::Refusal::OffBus});
        value = 0;
        EXPECT_EQ(run(&value), TUNDRO_ERR_SWFW_SYNC);
        EXPECT_TRUE(Model().refusals().offBus());
        EXPECT_EQ(value, 0u);
        Model().i2cBus().detach(&device);
    }
}

TEST_F(TundroI2c, SharedBusIsAskedForAndGivenBack) {
    BootI2c("t102", "module = \"qsfp_sr\"\nmodule_bus_shared = true\n");
    Hw()->phy.qsfp_shared_i2c_bus = true;
    const std::size_t before = kestrup_test::RegisterWritesTo(TUNDRO_ESDP).size();
    u8 value = 0;
    EXPECT_EQ(tundro_read_i2c_byte_t102(Hw(), 131, TUNDRO_I2C_EEPROM_DEV_ADDR, &value), TUNDRO_SUCCESS);
    EXPECT_EQ(value, 0x10);
    EXPECT_EQ(tundro_write_i2c_byte_t102(Hw(), 200, TUNDRO_I2C_EEPROM_DEV_ADDR, 9), TUNDRO_SUCCESS);
    EXPECT_EQ(Model().module().byte(0xA0, 200), 9);
    const std::vector<u32> esdp = kestrup_test::RegisterWritesTo(TUNDRO_ESDP);
    ASSERT_EQ(esdp.size(), before + 4);
    EXPECT_EQ(esdp[before] & TUNDRO_ESDP_SDP0, TUNDRO_ESDP_SDP0);
    EXPECT_EQ(esdp[before + 1] & TUNDRO_ESDP_SDP0, 0u);

    BootI2c("t102", "module = \"qsfp_sr\"\nmodule_bus_shared = true\ni2c_grant_withheld = true\n");
    Hw()->phy.qsfp_shared_i2c_bus = true;
    const u64 start = Now();
    EXPECT_EQ(tundro_read_i2c_byte_t102(Hw(), 131, TUNDRO_I2C_EEPROM_DEV_ADDR, &value), TUNDRO_ERR_I2C);
    EXPECT_GE(Now() - start, 199 * 5000000ull);
    EXPECT_EQ(Model().registerValue(TUNDRO_ESDP) & TUNDRO_ESDP_SDP0, 0u) << "the request is taken back";
    EXPECT_TRUE(Contains(Messages(), "Driver can't access resource, acquiring I2C bus timeout."));
    EXPECT_EQ(Model().i2cBus().starts(), 0u) << "the bus was never touched";
    EXPECT_EQ(tundro_write_i2c_byte_t102(Hw(), 200, TUNDRO_I2C_EEPROM_DEV_ADDR, 9), TUNDRO_ERR_I2C);

    // Without the shared-bus flag the pins are not used.
    Hw()->phy.qsfp_shared_i2c_bus = false;
    EXPECT_EQ(tundro_read_i2c_byte_t102(Hw(), 131, TUNDRO_I2C_EEPROM_DEV_ADDR, &value), TUNDRO_SUCCESS);
}

} // namespace
