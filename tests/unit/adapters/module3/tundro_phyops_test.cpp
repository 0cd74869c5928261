// The adapter's PHY, I2C and analog register operations through the library's calls, on the xgbe
// model: PHY address and id, MDIO registers, module bytes, link-device registers and paged analog
// registers, with their argument checks and status codes.
#include "module3/shared/tundro_api.h"
#include "module3/shared/tundro_common.h"
#include "module3/shared/tundro_i2c.h"
#include "module3/shared/tundro_phy.h"
#include "module3/shared/tundro_regs.h"
#include "device_api2.h"
#include "hwastatus.h"
#include "module3/tundro_phyops.h"
#include "tundro_fixture.h"

namespace {

using tundrotest::TundroTest;

// The analog port's protocol (register << 8 | data, bit 16 reads), at the t101's and the later place.
template <u32 Port> s32 ReadAnalog(tundro_hw* hw, u32 reg, u8* value) {
    // The write selects the register and the read then fetches its data, so the order matters.
    // Register 0x86 goes out as 0x18600, and the low byte of the answer is the value.
    tundro_write_reg(hw, Port, reg << 8 | 0x10000);
    *value = u8(tundro_read_reg(hw, Port));
    return TUNDRO_SUCCESS;
}
template <u32 Port> s32 WriteAnalog(tundro_hw* hw, u32 reg, u8 value) {
    // Bit 16 stays clear for a write: 0x5A for register 0x86 goes out as 0x865A.
    tundro_write_reg(hw, Port, reg << 8 | value);
    return TUNDRO_SUCCESS;
}
constexpr u32 kAnalogT101 = 0x4800;
constexpr u32 kAnalog = 0x14F00;

s32 ReadLink(tundro_hw* hw, u8 address, u16 reg, u16* value) {
    return tundro_read_i2c_combined_generic_int(hw, address, reg, value, true);
}
s32 WriteLink(tundro_hw* hw, u8 address, u16 reg, u16 value) {
    return tundro_write_i2c_combined_generic_int(hw, address, reg, value, true);
}

// A minimal device on the I2C bus that accepts every byte and answers reads with 0xBE first and
// 0xEF after that, which a two-byte read, high byte first, turns into 0xBEEF.
class LinkDevice : public hwasim::common::I2cDevice {
  public:
    // Bit 0 of an I2C address byte is the transfer direction, so masking it lets the device answer
    // to both 0xBE and 0xBF.
    bool select(std::uint8_t address) override { return (address & 0xFE) == 0xBE; }
    bool writeByte(std::uint8_t) override { return true; }
    std::uint8_t readByte() override { return next_++ == 0 ? 0xBE : 0xEF; }
    // Without this reset the next transfer would start with 0xEF instead of 0xBE.
    void end() override { next_ = 0; }

  private:
    unsigned next_ = 0;
};

class TundroPhyOps : public TundroTest {
  protected:
    // Boots the chip with the given model keys, opens the adapter and then forgets the PHY, so
    // that the first call needing one has to identify it again.
    void BootOps(const std::string& chip, const std::string& keys) {
        Boot(chip, keys);
        ASSERT_EQ(Open(), 0u);
        Hw()->phy.type = tundro_phy_unknown;
        Hw()->phy.id = 0;
    }
};

// The PHY register calls report a null handle with a status of their own, while the other calls
// here answer a plain 1. The second half repeats the idea for null result pointers on a good
// handle.
TEST_F(TundroPhyOps, BadHandleAndMissingPointers) {
    u16 word = 0;
    u8 byte = 0;
    u32 id = 0;
    EXPECT_EQ(_HwaTundroReadPhyRegister16(nullptr, 2, &word), HWA_ADAPTER_HANDLE_INVALID);
    EXPECT_EQ(_HwaTundroReadPhyRegister16Ex(nullptr, 1, 2, &word), HWA_ADAPTER_HANDLE_INVALID);
    EXPECT_EQ(_HwaTundroWritePhyRegister16(nullptr, 2, 0), HWA_ADAPTER_HANDLE_INVALID);
    EXPECT_EQ(_HwaTundroWritePhyRegister16Ex(nullptr, 1, 2, 0), HWA_ADAPTER_HANDLE_INVALID);
    // The address is the return value itself, so this 1 looks the same as PHY address 1.
    EXPECT_EQ(_HwaTundroGetPhyAddress(nullptr), 1u);
    EXPECT_EQ(_HwaTundroSetPhyAddress(nullptr, 1), 1u);
    EXPECT_EQ(_HwaTundroGetPhyId(nullptr, &id), 1u);
    EXPECT_EQ(_HwaTundroReadI2CEeprom8(nullptr, 0, &byte), 1u);
    EXPECT_EQ(_HwaTundroWriteI2CByte(nullptr, 0, 0xA2, 0), 1u);
    EXPECT_EQ(_HwaTundroReadI2CCombined(nullptr, 0, &word, 0xBE), 1u);
    EXPECT_EQ(_HwaTundroReadAnalogRegister8(nullptr, 0, 0, &byte), 1u);
    EXPECT_EQ(_HwaTundroWriteAnalogReg8(nullptr, 0, 0), 1u);

    BootOps("t102", "phy_id = 0x00A19410\n");
    // Counted after the boot, whose own MDIO commands would otherwise hide whether the two refused
    // reads issued one.
    const std::size_t before = kestrup_test::RegisterWritesTo(TUNDRO_MSCA).size();
    EXPECT_EQ(HwaReadPhyRegister16(handle_, 2, nullptr), 1u);
    EXPECT_EQ(HwaReadPhyRegister16Ex(handle_, 1, 2, nullptr), 1u);
    EXPECT_EQ(kestrup_test::RegisterWritesTo(TUNDRO_MSCA).size(), before) << "no read without a place for it";
    EXPECT_EQ(HwaGetPhyId(handle_, nullptr), 1u);
    EXPECT_EQ(HwaReadI2CByte(handle_, 0, 0xA0, nullptr), 1u);
    EXPECT_EQ(_HwaTundroReadAnalogReg8(handle_, 0, nullptr), 1u);
}

TEST_F(TundroPhyOps, PhyAddressIdAndRegisters) {
    BootOps("t102", "phy_id = 0x00A1941C\nphy_address = 5\n");
    // An MDIO PHY address has five bits: 31 is the highest, and 32 must be refused rather than cut
    // to 0.
    EXPECT_EQ(HwaSetPhyAddress(handle_, 31), 0u);
    EXPECT_EQ(HwaGetPhyAddress(handle_), 31u);
    EXPECT_EQ(HwaSetPhyAddress(handle_, 32), 1u);
    EXPECT_EQ(HwaGetPhyAddress(handle_), 31u) << "a refused address leaves the stored one";

    u32 id = 0;
    // The stored address is still 31 here. Identification finds the model's PHY at 5 and replaces
    // it. The id comes back without its low four bits, so 0x00A1941C is reported as 0x00A19410,
    // while register 3 below still reads 0x941C.
    ASSERT_EQ(HwaGetPhyId(handle_, &id), 0u);
    EXPECT_EQ(id, 0x00A19410u) << "identified on the way";
    EXPECT_EQ(HwaGetPhyAddress(handle_), 5u);

    u16 value = 0;
    ASSERT_EQ(HwaReadPhyRegister16(handle_, 3, &value), 0u);
    EXPECT_EQ(value, 0x941Cu) << "device 1";
    // The Ex calls take the device before the register. The value is checked in the model first,
    // so a write and a read that shared the same wrong address could not pass together.
    ASSERT_EQ(HwaWritePhyRegister16Ex(handle_, 7, 0x20, 0x1234), 0u);
    EXPECT_EQ(Model().phy().read(7, 0x20), 0x1234u);
    ASSERT_EQ(HwaReadPhyRegister16Ex(handle_, 7, 0x20, &value), 0u);
    EXPECT_EQ(value, 0x1234u);
    ASSERT_EQ(HwaWritePhyRegister16(handle_, 0x9005, 8), 0u);
    EXPECT_EQ(Model().phy().read(1, 0x9005), 8u);
}

// Registers wider than the field they go into are refused before any bus, semaphore or port is
// touched: a PHY register or device beyond the MDI command's fields, an analog register beyond 8 bits.
TEST_F(TundroPhyOps, RegistersBeyondTheirFieldsAreRefused) {
    for (const char* chip : {"t102", "t101"}) {
        SCOPED_TRACE(chip);
        BootOps(chip, "phy_id = 0x00A19410\n");
        const u32 port = std::string(chip) == "t101" ? kAnalogT101 : kAnalog;
        // The baselines are taken after the boot, since only writes made by the refused calls may
        // count.
        const std::size_t mdi = kestrup_test::RegisterWritesTo(TUNDRO_MSCA).size();
        const std::size_t sync = kestrup_test::RegisterWritesTo(TUNDRO_SW_FW_SYNC).size();
        const std::size_t analog = kestrup_test::RegisterWritesTo(port).size();
        u16 word = 0;
        // Cut to their fields, these arguments would name legal targets: register 0x04000002 would
        // become 2, device 0x21 would become 1, register 0x10020 would become 0x20 and device 32
        // would become 0. A wrong register would be accessed without an error.
        EXPECT_EQ(HwaReadPhyRegister16(handle_, 0x04000002, &word), 1u);
        EXPECT_EQ(HwaReadPhyRegister16Ex(handle_, 0x21, 2, &word), 1u);
        EXPECT_EQ(HwaWritePhyRegister16(handle_, 0x10020, 1), 1u);
        EXPECT_EQ(HwaWritePhyRegister16Ex(handle_, 32, 0x20, 1), 1u);
        u8 byte = 0;
        // Shifted into the port's command, 0x100 becomes 0x10000, which is the read bit, so an
        // unchecked write would go out as a read of register 0. These entry points pass on the
        // library's status, where the paged calls below answer 1.
        EXPECT_EQ(_HwaTundroWriteAnalogReg8(handle_, 0x100, 1), HWA_STATUS(TUNDRO_ERR_INVALID_ARGUMENT));
        EXPECT_EQ(_HwaTundroReadAnalogReg8(handle_, 0x1FF, &byte), HWA_STATUS(TUNDRO_ERR_INVALID_ARGUMENT));
        if (std::string(chip) == "t102") {
            EXPECT_EQ(HwaWriteAnalogRegister8(handle_, 4, 0x186, 1), 1u);
            EXPECT_EQ(HwaReadAnalogRegister8(handle_, 4, 0x186, &byte), 1u);
        }
        EXPECT_EQ(kestrup_test::RegisterWritesTo(TUNDRO_MSCA).size(), mdi);
        EXPECT_EQ(kestrup_test::RegisterWritesTo(TUNDRO_SW_FW_SYNC).size(), sync);
        EXPECT_EQ(kestrup_test::RegisterWritesTo(port).size(), analog);
    }
}

TEST_F(TundroPhyOps, RegisterAccessWithoutAPhyOrAnMdioMaster) {
    // Identification finds nothing: the read still goes out, to the stored address.
    BootOps("t102", "");
    u16 value = 0;
    // An unanswered MDIO read is no error: the command completes and the data is all ones, so
    // success alone does not prove that a PHY is there.
    EXPECT_EQ(HwaReadPhyRegister16(handle_, 2, &value), 0u);
    EXPECT_EQ(value, 0xFFFFu) << "nobody answers";
    u32 id = 0xAAAA;
    // The call succeeds even when no PHY is found. The id of 0 is the only sign, and the 0xAAAA
    // put in beforehand shows that it is really written.
    EXPECT_EQ(HwaGetPhyId(handle_, &id), 0u);
    EXPECT_EQ(id, 0u);

    BootOps("t102", "phy_id = 0x00A19410\nmdio_never_completes = true\n");
    EXPECT_EQ(HwaReadPhyRegister16(handle_, 2, &value), HWA_HARDWARE_FAILURE);
    EXPECT_EQ(HwaWritePhyRegister16Ex(handle_, 7, 0, 0), HWA_HARDWARE_FAILURE);
}

// The order matters: module bytes first, then the combined transfers without an operation and with
// one, and last the failures, since the module refuses from then on.
TEST_F(TundroPhyOps, ModuleBytesAndLinkDeviceRegisters) {
    // The fourth generation, whose link devices the combined transfers reach.
    BootOps("t106_x", "module = \"sfp_sr\"\n");
    Hw()->phy.phy_semaphore_mask = TUNDRO_SWFW_PHY0;
    u8 byte = 0;
    // The Eeprom8 calls take no device address and use 0xA0, whereas the I2CByte calls name
    // theirs. In an SFP module's id page, 0x10 in byte 3 stands for 10GBASE-SR.
    ASSERT_EQ(HwaReadI2CEeprom8(handle_, 3, &byte), 0u);
    EXPECT_EQ(byte, 0x10);
    ASSERT_EQ(HwaWriteI2CByte(handle_, 118, 0xA2, 0x08), 0u);
    EXPECT_EQ(Model().module().byte(0xA2, 118), 0x08);
    ASSERT_EQ(HwaReadI2CByte(handle_, 118, 0xA2, &byte), 0u);
    EXPECT_EQ(byte, 0x08);
    ASSERT_EQ(HwaWriteI2CEeprom8(handle_, 250, 0x42), 0u);
    EXPECT_EQ(Model().module().byte(0xA0, 250), 0x42);

    // No link device operations on this record: not a hardware failure, a missing operation.
    Hw()->link.ops.read_link = NULL;
    u16 word = 0;
    EXPECT_EQ(HwaReadI2CCombined(handle_, 0x10, &word, 0xBE), HWA_NOT_IMPLEMENTED);
    LinkDevice device;
    Model().i2cBus().attach(&device);
    Hw()->link.ops.read_link = ReadLink;
    Hw()->link.ops.write_link = WriteLink;
    ASSERT_EQ(HwaReadI2CCombined(handle_, 0x0102, &word, 0xBE), 0u);
    EXPECT_EQ(word, 0xBEEFu);
    // The high byte of 0x0102 is 0x01. Shifted left by one it is 0x02, and the read flag in bit 0
    // makes it 0x03.
    EXPECT_EQ(Model().i2cBus().written()[1], 0x03) << "the register's high address byte with the read flag";
    ASSERT_EQ(HwaWriteI2CCombined(handle_, 0x0102, 0x5566, 0xBE), 0u);
    // After the device address come the register as 0x02 (no read flag) and 0x02, then the data,
    // high byte first. The last byte is the complement of the sum of those four: 0x02 + 0x02 +
    // 0x55 + 0x66 = 0xBF, and its complement is 0x40.
    EXPECT_EQ(Model().i2cBus().written(), (std::vector<std::uint8_t>{0xBE, 0x02, 0x02, 0x55, 0x66, 0x40}));
    // The bus was given the address of a local object, which must be off the bus before the test
    // ends. It also leaves nobody to answer the last combined read below.
    Model().i2cBus().detach(&device);

    // The module gone: the bus failure is a hardware failure.
    Model().module().setRefusing(true);
    EXPECT_EQ(HwaReadI2CEeprom8(handle_, 3, &byte), HWA_HARDWARE_FAILURE);
    EXPECT_EQ(HwaWriteI2CByte(handle_, 118, 0xA2, 0), HWA_HARDWARE_FAILURE);
    EXPECT_EQ(HwaReadI2CCombined(handle_, 0x0102, &word, 0xBE), HWA_HARDWARE_FAILURE);
}

TEST_F(TundroPhyOps, AnalogPagesUnderTheSemaphore) {
    BootOps("t102", "");
    Hw()->mac.ops.read_analog_reg8 = ReadAnalog<kAnalog>;
    Hw()->mac.ops.write_analog_reg8 = WriteAnalog<kAnalog>;
    ASSERT_EQ(HwaWriteAnalogRegister8(handle_, 4, 0x86, 0x5A), 0u);
    EXPECT_EQ(Model().analog(4, 0x86), 0x5A);
    // The same register on page 0 is untouched, so the page really took part in the address.
    EXPECT_EQ(Model().analog(0, 0x86), 0x00);
    u8 value = 0;
    ASSERT_EQ(HwaReadAnalogRegister8(handle_, 4, 0x86, &value), 0u);
    EXPECT_EQ(value, 0x5A);
    // Page 14 is the highest one accepted; 15 is refused further down.
    ASSERT_EQ(HwaReadAnalogRegister8(handle_, 14, 0x86, &value), 0u);
    EXPECT_EQ(value, 0x00) << "another page";
    EXPECT_EQ(Model().registerValue(TUNDRO_SW_FW_SYNC) & TUNDRO_SWFW_MAC_CSR, 0u) << "given back";
    // A clear bit at the end would also be seen if the semaphore had never been taken, so the
    // history of writes is searched for the request.
    const std::vector<u32> taken = kestrup_test::RegisterWritesTo(TUNDRO_SW_FW_SYNC);
    EXPECT_TRUE(
        std::any_of(taken.begin(), taken.end(), [](u32 v) { return (v & TUNDRO_SWFW_MAC_CSR) != 0; }));

    // Page 15 and above: refused before the semaphore or the port is touched.
    const std::size_t sync = kestrup_test::RegisterWritesTo(TUNDRO_SW_FW_SYNC).size();
    const std::size_t port = kestrup_test::RegisterWritesTo(kAnalog).size();
    EXPECT_EQ(HwaWriteAnalogRegister8(handle_, 15, 0x86, 1), 1u);
    EXPECT_EQ(HwaReadAnalogRegister8(handle_, 99, 0x86, &value), 1u);
    EXPECT_EQ(kestrup_test::RegisterWritesTo(TUNDRO_SW_FW_SYNC).size(), sync);
    EXPECT_EQ(kestrup_test::RegisterWritesTo(kAnalog).size(), port);

    // The firmware holds the analog registers: the semaphore's failure is the answer.
    BootOps("t102", "swfw_firmware = 0x100\n");
    Hw()->mac.ops.read_analog_reg8 = ReadAnalog<kAnalog>;
    Hw()->mac.ops.write_analog_reg8 = WriteAnalog<kAnalog>;
    // The caller gets the library's own error rather than a plain 1, and the data does not reach
    // the register.
    EXPECT_EQ(HwaWriteAnalogRegister8(handle_, 4, 0x86, 0x5A), HWA_STATUS(TUNDRO_ERR_SWFW_SYNC));
    EXPECT_EQ(Model().analog(4, 0x86), 0x00);
    // Without an analog operation the entry point's answer comes back unchanged.
    Hw()->mac.ops.read_analog_reg8 = NULL;
    EXPECT_EQ(_HwaTundroReadAnalogReg8(handle_, 0x86, &value), HWA_STATUS(TUNDRO_NOT_IMPLEMENTED));
}

TEST_F(TundroPhyOps, T101AnalogPortHasNoPages) {
    BootOps("t101", "");
    Hw()->mac.ops.read_analog_reg8 = ReadAnalog<kAnalogT101>;
    Hw()->mac.ops.write_analog_reg8 = WriteAnalog<kAnalogT101>;
    const std::size_t sync = kestrup_test::RegisterWritesTo(TUNDRO_SW_FW_SYNC).size();
    // The page is ignored on this chip: a write to page 99 and a read from page 7 reach the same
    // register, and neither number is refused, unlike on the t102.
    ASSERT_EQ(HwaWriteAnalogRegister8(handle_, 99, 0x24, 0x11), 0u);
    EXPECT_EQ(Model().analog(0, 0x24), 0x11);
    EXPECT_EQ(Model().analog(0, 1), 0x00) << "no page written";
    u8 value = 0;
    ASSERT_EQ(HwaReadAnalogRegister8(handle_, 7, 0x24, &value), 0u);
    EXPECT_EQ(value, 0x11);
    EXPECT_EQ(kestrup_test::RegisterWritesTo(TUNDRO_SW_FW_SYNC).size(), sync) << "no semaphore";
}

} // namespace
