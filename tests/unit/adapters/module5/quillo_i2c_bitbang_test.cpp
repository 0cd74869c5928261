// The bit-banged combined I2C transfers of the 40-gigabit family against the Cortina board's PHY on the
// model's I2C lines: the frame and its check byte, the retries with their bus clear, the device's verdicts
// and a stretched clock.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/cortina_phy.h"
#include "common/i2c_bus.h"
#include "device_api.h"
#include "device_i.h"
#include "hwadebug.h"
#include "hwastatus.h"
#include "device_api2.h"
#include "module5/quillo_i.h"
#include "module5/quillo_i2c_bitbang.h"
#include "module5/shared/quillo_devids.h"
#include "quillo_log_fixture.h"

namespace quillo_i2c_bitbang_test {

using quillotest::QuilloLoggedAdapterTest;

constexpr u8 kCortina = 0xBE;
constexpr u16 kSetPhyDebug = 0x0622;

// A device at 0xA0 that answers every read with the rejection pair 0xBADA / 0xBD.
class RejectingDevice final : public hwasim::common::I2cDevice {
  public:
    bool select(std::uint8_t address) override { return (address & 0xFE) == 0xA0; }
    bool writeByte(std::uint8_t) override { return true; }
    std::uint8_t readByte() override { return kAnswer[next_++ % 3]; }
    void end() override { next_ = 0; }

  private:
    static constexpr std::uint8_t kAnswer[3] = {0xBA, 0xDA, 0xBD};
    unsigned next_ = 0;
};

class QuilloI2cBitBang : public QuilloLoggedAdapterTest {
  protected:
    QuilloI2cBitBang() : QuilloLoggedAdapterTest(HWA_DEBUG_PHY_READ | HWA_DEBUG_PHY_WRITE) {}
    void OpenCortina(const std::string& keys = "") {
        ASSERT_NO_FATAL_FAILURE(Open(keys, {}, QUILLO_DEV_ID_CORTINA_PHY));
        Interface()->BitBangI2cPort = 0;
    }
    static hwasim::common::I2cBus& Bus() { return Model().i2cBus(0); }
};

TEST_F(QuilloI2cBitBang, XsumIsTheOnesComplementSum) {
    struct Case {
        u8 a, b, sum;
    };
    const Case cases[] = {
        {0x25, 0x34, 0x59}, {0xFF, 0x01, 0x01}, {0x80, 0x80, 0x01}, {0xFF, 0xFF, 0xFF}, {0, 0, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(_HwaQuilloI2CXsumAdd(c.a, c.b), c.sum) << std::hex << (int)c.a << "+" << (int)c.b;
    }
}

TEST_F(QuilloI2cBitBang, ReadFrameAndValue) {
    ASSERT_NO_FATAL_FAILURE(OpenCortina());
    Model().cortinaPhy()->write(0x1234, 0xBEEF);
    u16 value = 0;
    EXPECT_EQ(HwaReadI2CCombined(handle_, 0x1234, &value, kCortina), HWA_SUCCESS);
    EXPECT_EQ(value, 0xBEEF);
    // Device, offset high (bits 14:8 in 7:1, read bit), offset low, XSUM, repeated start, device | 1.
    EXPECT_EQ(Bus().written(), (std::vector<std::uint8_t>{0xBE, 0x25, 0x34, 0xA6, 0xBF}));
    EXPECT_EQ(std::vector<std::uint8_t>(Bus().read().begin(), Bus().read().begin() + 2),
              (std::vector<std::uint8_t>{0xBE, 0xEF}));
    EXPECT_TRUE(Said("I2C read: success - 0xBEEF (atempt 0)"));
    // The locked read took the PHY interface and gave it back; the lines are released afterwards.
    EXPECT_EQ(CommandsOf(kSetPhyDebug).size(), 2u);
    EXPECT_EQ(Model().registers().peek(QUILLO_I2C_PARAMS) & 0x2900u, 0x2800u);
}

TEST_F(QuilloI2cBitBang, WriteIsConfirmedByTheDevice) {
    ASSERT_NO_FATAL_FAILURE(OpenCortina());
    EXPECT_EQ(HwaWriteI2CCombined(handle_, 0x0123, 0x4567, kCortina), HWA_SUCCESS);
    EXPECT_EQ(Model().cortinaPhy()->read(0x0123), 0x4567);
    EXPECT_TRUE(Said("I2C write: success (atempt 0)"));
    // Under the caller's ownership the unlocked form sends no ownership command.
    ASSERT_EQ(HwaAcquirePhyInterfaceOwnership(handle_), HWA_SUCCESS);
    Model().clearCommands();
    EXPECT_EQ(HwaWriteI2CCombined(handle_, 0x0124, 0x0001, kCortina), HWA_SUCCESS);
    EXPECT_TRUE(CommandsOf(kSetPhyDebug).empty());
    EXPECT_EQ(HwaReleasePhyInterfaceOwnership(handle_), HWA_SUCCESS);
}

TEST_F(QuilloI2cBitBang, RetriesClearTheBusOnlyBeforeTheSecondAndThird) {
    ASSERT_NO_FATAL_FAILURE(OpenCortina());
    const unsigned starts = Bus().starts();
    const unsigned stops = Bus().stops();
    u16 value = 0;
    // Nobody answers at 0xA0: three attempts, each failing at the device address.
    EXPECT_EQ(_HwaQuilloReadI2CCombinedUnlocked(handle_, 0x10, &value, 0xA0), HWA_IO_FAILURE);
    EXPECT_EQ(Count("ERROR I2C read: clock out device address failed"), 3u);
    // One start per attempt, two per bus clear (before attempts 1 and 2), one stop per bus clear.
    EXPECT_EQ(Bus().starts() - starts, 3u + 2u * 2u);
    EXPECT_EQ(Bus().stops() - stops, 2u);
    EXPECT_EQ(_HwaQuilloWriteI2CCombinedUnlocked(handle_, 0x10, 1, 0xA0), HWA_IO_FAILURE);
    EXPECT_EQ(Count("ERROR I2C write: clock out device address failed"), 3u);
}

TEST_F(QuilloI2cBitBang, RejectionPairAndOtherValues) {
    ASSERT_NO_FATAL_FAILURE(OpenCortina());
    RejectingDevice rejecting;
    Bus().attach(&rejecting);
    u16 value = 0;
    EXPECT_EQ(_HwaQuilloReadI2CCombinedUnlocked(handle_, 0x10, &value, 0xA0), HWA_IO_FAILURE);
    EXPECT_EQ(Count("ERROR I2C read: invalid XSUM"), 3u);
    Bus().detach(&rejecting);

    // 0xBADA with the PHY's own check byte is a value like any other.
    Model().cortinaPhy()->write(0x0200, 0xBADA);
    EXPECT_EQ(_HwaQuilloReadI2CCombinedUnlocked(handle_, 0x0200, &value, kCortina), HWA_SUCCESS);
    EXPECT_EQ(value, 0xBADA);
}

TEST_F(QuilloI2cBitBang, StretchedClockIsWaitedFor) {
    ASSERT_NO_FATAL_FAILURE(OpenCortina("i2c_stretch_us = 200"));
    Model().cortinaPhy()->write(0x0300, 0x1357);
    u16 value = 0;
    EXPECT_EQ(HwaReadI2CCombined(handle_, 0x0300, &value, kCortina), HWA_SUCCESS);
    EXPECT_EQ(value, 0x1357);
    EXPECT_TRUE(Said("(atempt 0)"));

    // A data line that never follows: the set fails at once and every attempt ends with the same error.
    ASSERT_NO_FATAL_FAILURE(OpenCortina("i2c_data_stuck = true"));
    EXPECT_EQ(HwaReadI2CCombined(handle_, 0x0300, &value, kCortina), HWA_IO_FAILURE);
    EXPECT_TRUE(Said("ERROR: I2C data was not set to 1"));
}

} // namespace quillo_i2c_bitbang_test
