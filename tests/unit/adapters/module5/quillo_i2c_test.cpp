// The 40-gigabit port's I2C word engine, the module EEPROM bytes by either route, the media class and the
// second generation's sideband registers, against the model's I2C masters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device_api.h"
#include "device_api2.h"
#include "device_i.h"
#include "hwadebug.h"
#include "hwastatus.h"
#include "module5/quillo_i2c.h"
#include "module5/shared/quillo_devids.h"
#include "module5/shared/quillo_regs.h"
#include "quillo_log_fixture.h"

namespace quillo_i2c_test {

using quillotest::QuilloLoggedAdapterTest;

constexpr u16 kGetPhyRegister = 0x0629;
constexpr u16 kSetPhyDebug = 0x0622;
// The word engine for every byte (first-generation firmware before 6.0), and the firmware's route.
constexpr const char* kRegisterRoute = "firmware_version = \"5.0\"\nmdio_port = 1\n";
constexpr const char* kFirmwareRoute = "firmware_version = \"6.1\"\nmdio_port = 1\n";

class QuilloI2c : public QuilloLoggedAdapterTest {
  protected:
    QuilloI2c() : QuilloLoggedAdapterTest(HWA_DEBUG_PHY_READ | HWA_DEBUG_PHY_WRITE | HWA_DEBUG_EEPROM) {}
    static u8& Module(u32 address) { return Model().moduleByte(0, address); }
};

TEST_F(QuilloI2c, RegisterRouteByteWriteKeepsTheFollowingByte) {
    ASSERT_NO_FATAL_FAILURE(Open(kRegisterRoute));
    Module(0x10) = 0x11;
    Module(0x11) = 0x5A;
    EXPECT_EQ(HwaWriteI2CEeprom8(handle_, 0x10, 0x33), HWA_SUCCESS);
    EXPECT_EQ(Module(0x10), 0x33);
    EXPECT_EQ(Module(0x11), 0x5A) << "the word written carries the byte read before";
    u8 value = 0;
    EXPECT_EQ(HwaReadI2CEeprom8(handle_, 0x11, &value), HWA_SUCCESS);
    EXPECT_EQ(value, 0x5A);
    EXPECT_TRUE(CommandsOf(kGetPhyRegister).empty()) << "the word engine, not the firmware";
    // The ownership taken for the write is given back, and the engine got the lines (bit 8 clear).
    EXPECT_EQ(Model().link().phyDebug, 0);
    EXPECT_EQ(Model().registers().peek(QUILLO_I2C_PARAMS + 4) & QUILLO_I2C_BB_ENABLE, 0u);
}

// The word written goes to the device the following byte was read from, also beyond 0xA0-0xA7 (the
// PHY-ID NVM at 0xA8 beside the module EEPROM on the same port).
TEST_F(QuilloI2c, RegisterRouteByteWriteReachesTheDeviceItReadFrom) {
    ASSERT_NO_FATAL_FAILURE(Open(std::string(kRegisterRoute) + "phy_id_nvm_port = 1"));
    ASSERT_NE(Model().phyIdNvm(), nullptr);
    std::vector<u8>& nvm = *Model().phyIdNvm();
    nvm[0x10] = 0x11;
    nvm[0x11] = 0x5A;
    Module(0x10) = 0x22;
    Module(0x11) = 0x44;
    EXPECT_EQ(HwaWriteI2CByte(handle_, 0x10, 0xA8, 0x33), HWA_SUCCESS);
    EXPECT_EQ(nvm[0x10], 0x33);
    EXPECT_EQ(nvm[0x11], 0x5A);
    EXPECT_EQ(Module(0x10), 0x22) << "the module EEPROM is another device";
    EXPECT_EQ(Module(0x11), 0x44);
}

// A device that refuses the word (ready with the error bit, as a NACK leaves it): stand-ins for the MAC
// register operations show the error once a write command was issued.
struct RefusingDevice {
    HWA_STATUS (*read)(HWA_ADAPTER_HANDLE, u32, u32*) = nullptr;
    HWA_STATUS (*write)(HWA_ADAPTER_HANDLE, u32, u32) = nullptr;
    bool refused = false;
};
RefusingDevice g_device;

HWA_STATUS RefusingRead(HWA_ADAPTER_HANDLE h, u32 offset, u32* value) {
    const HWA_STATUS status = g_device.read(h, offset, value);
    if (status == HWA_SUCCESS && g_device.refused && offset == QUILLO_I2C_COMMAND + 4) {
        *value |= QUILLO_I2C_COMMAND_ERROR;
    }
    return status;
}
HWA_STATUS RefusingWrite(HWA_ADAPTER_HANDLE h, u32 offset, u32 value) {
    if (offset == QUILLO_I2C_COMMAND + 4) {
        g_device.refused = (value & QUILLO_I2C_COMMAND_READ) == 0;
    }
    return g_device.write(h, offset, value);
}

TEST_F(QuilloI2c, RegisterRouteByteWriteTheDeviceRefusedFails) {
    ASSERT_NO_FATAL_FAILURE(Open(kRegisterRoute));
    HWA_ADAPTER_FUNCTIONS& ops = _HwaHandleToAdapterStructure(handle_)->Functions;
    g_device = RefusingDevice{ops.ReadMacRegister32, ops.WriteMacRegister32, false};
    ops.ReadMacRegister32 = &RefusingRead;
    ops.WriteMacRegister32 = &RefusingWrite;
    EXPECT_EQ(HwaWriteI2CEeprom8(handle_, 0x10, 0x33), HWA_IO_FAILURE);
    EXPECT_TRUE(Said("Can't write command to I2C (error on CMD CSR)."));
    EXPECT_EQ(Model().link().phyDebug, 0) << "the ownership is given back";
    ops.ReadMacRegister32 = g_device.read;
    ops.WriteMacRegister32 = g_device.write;
}

TEST_F(QuilloI2c, FirmwareRouteOnFirstGenerationSix) {
    ASSERT_NO_FATAL_FAILURE(Open(kFirmwareRoute));
    Module(0x14) = 0xC3;
    u8 value = 0;
    EXPECT_EQ(HwaReadI2CByte(handle_, 0x14, 0xA0, &value), HWA_SUCCESS);
    EXPECT_EQ(value, 0xC3);
    const auto reads = CommandsOf(kGetPhyRegister);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].descriptor[16], 2) << "the module's select";
    EXPECT_EQ(HwaWriteI2CByte(handle_, 0x15, 0xA0, 0x77), HWA_SUCCESS);
    EXPECT_EQ(Module(0x15), 0x77);
    EXPECT_EQ(ToolsReferences(), 0);

    // No module: the firmware's failure is an invalid PHY register.
    ASSERT_NO_FATAL_FAILURE(Open(std::string(kFirmwareRoute) + "media_present = false"));
    EXPECT_EQ(HwaReadI2CByte(handle_, 0x14, 0xA0, &value), HWA_INVALID_PHY_REGISTER);
    EXPECT_TRUE(Said("ERROR: can't read PHY register via AQ command."));
    EXPECT_EQ(ToolsReferences(), 0);
}

TEST_F(QuilloI2c, ByPortOddAddresses) {
    ASSERT_NO_FATAL_FAILURE(Open(kRegisterRoute));
    for (u32 a = 0x20; a < 0x24; a++) {
        Module(a) = (u8)(0xA0 + a);
    }
    // A read at an odd address reads the word there: its low byte is the byte at that address.
    u8 value = 0;
    EXPECT_EQ(HwaReadI2CByteByMdioPort(handle_, 0x21, 0xA0, 1, &value), HWA_SUCCESS);
    EXPECT_EQ(value, 0xC1);
    // A write at an odd address changes the high byte of the word below it.
    EXPECT_EQ(_HwaQuilloWriteI2CByteByMdioPort(handle_, 0x23, 0xA0, 1, 0x99), HWA_SUCCESS);
    EXPECT_EQ(Module(0x22), 0xC2);
    EXPECT_EQ(Module(0x23), 0x99);
    EXPECT_EQ(_HwaQuilloWriteI2CByteByMdioPort(handle_, 0x22, 0xA0, 1, 0x44), HWA_SUCCESS);
    EXPECT_EQ(Module(0x22), 0x44);
    EXPECT_EQ(Module(0x23), 0x99);
}

TEST_F(QuilloI2c, WordEngineErrors) {
    ASSERT_NO_FATAL_FAILURE(Open(kRegisterRoute));
    Model().clearCommands();
    u16 word = 0;
    // A port beyond the four is refused before anything is touched (no ownership either).
    EXPECT_EQ(_HwaQuilloReadI2CWordByMdioPort(handle_, 0, 0xA0, 4, &word), HWA_PARAMETER_INVALID);
    EXPECT_EQ(_HwaQuilloWriteI2CWordByMdioPort(handle_, 0, 0xA0, 4, 1), HWA_PARAMETER_INVALID);
    EXPECT_TRUE(CommandsOf(kSetPhyDebug).empty());
    EXPECT_TRUE(Said("Invalid port number"));
    // Nothing at the address: the engine's error bit.
    EXPECT_EQ(_HwaQuilloReadI2CWordByMdioPort(handle_, 0, 0xA8, 1, &word), HWA_IO_FAILURE);
    EXPECT_TRUE(Said("Can't read command to I2C (error on CMD CSR)."));
    EXPECT_EQ(_HwaQuilloWriteI2CWordByMdioPort(handle_, 0, 0xA8, 1, 7), HWA_IO_FAILURE);
    EXPECT_TRUE(Said("Can't write command to I2C (error on CMD CSR)."));
    EXPECT_EQ(Model().link().phyDebug, 0) << "ownership given back after a failure too";

    // An engine that never finishes: 100 looks 100 µs apart.
    ASSERT_NO_FATAL_FAILURE(Open(std::string(kRegisterRoute) + "i2c_command_stuck = true"));
    const u64 before = hwahost::sim::CurrentMachine().clock().nowNs();
    EXPECT_EQ(_HwaQuilloReadI2CWordByMdioPort(handle_, 0, 0xA0, 1, &word), HWA_TIMEOUT_ERROR);
    EXPECT_GE(hwahost::sim::CurrentMachine().clock().nowNs() - before, 10000000u);
}

TEST_F(QuilloI2c, RegisterRoutePortBeyondTheMastersTouchesNothing) {
    // A Yonn board uses the port after its MDIO port: MDIO port 3 names a fifth master, which is none.
    ASSERT_NO_FATAL_FAILURE(
        Open("firmware_version = \"5.0\"\nmdio_port = 3\n", {}, QUILLO_DEV_ID_YONN_PHY_A));
    Model().clearCommands();
    const u32 beyond = QUILLO_I2C_PARAMS + 4 * QUILLO_I2C_PORTS;
    const u32 before = Model().registers().peek(beyond);
    u8 value = 0;
    EXPECT_EQ(HwaWriteI2CEeprom8(handle_, 0x10, 0x33), HWA_PARAMETER_INVALID);
    EXPECT_EQ(HwaReadI2CEeprom8(handle_, 0x10, &value), HWA_PARAMETER_INVALID);
    EXPECT_TRUE(CommandsOf(kSetPhyDebug).empty()) << "no ownership for an access that cannot run";
    EXPECT_EQ(Model().registers().peek(beyond), before);
    EXPECT_EQ(_HwaQuilloWaitForI2CCommand(handle_, QUILLO_I2C_PORTS), HWA_PARAMETER_INVALID);
}

TEST_F(QuilloI2c, SfpTypeByPhyTypeThenModuleIdentifier) {
    struct Case {
        const char* keys;
        u32 type;
    };
    const Case cases[] = {
        {"phy_type = 1", HWA_SFP_TYPE_FIBER},
        {"phy_type = 35", HWA_SFP_TYPE_FIBER},
        {"phy_type = 10", HWA_SFP_TYPE_COPPER},
        {"phy_type = 49", HWA_SFP_TYPE_COPPER},
        {"phy_type = 0\nmodule_identifier = 0x0D", HWA_SFP_TYPE_OTHER},
        {"phy_type = 5\nmodule_identifier = 0x03", HWA_SFP_TYPE_OTHER},
        {"phy_type = 0\nmodule_identifier = 0x07", HWA_SFP_TYPE_NONE},
        // A module identifier that cannot be read: not classified.
        {"phy_type = 0\nmodule_identifier = 0x0C\nmedia_present = false", HWA_SFP_TYPE_NONE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        ASSERT_NO_FATAL_FAILURE(Open(std::string(kRegisterRoute) + c.keys));
        EXPECT_EQ(HwaGetSfpType(handle_), c.type);
        EXPECT_EQ(ToolsReferences(), 0);
    }
    // The Tools queue cannot be had.
    ASSERT_NO_FATAL_FAILURE(Open(std::string(kRegisterRoute) + "phy_type = 1"));
    Model().takeToolsQueue();
    EXPECT_EQ(HwaGetSfpType(handle_), HWA_SFP_TYPE_NONE);
}

TEST_F(QuilloI2c, SidebandRegisters) {
    ASSERT_NO_FATAL_FAILURE(Open("sb_busy_reads = 3", {}, QUILLO_DEV_ID_G2_QSFP));
    EXPECT_EQ(HwaWriteSbOcfabRegister(handle_, 0x1234, 5, 0xCAFEF00D), HWA_SUCCESS);
    u32 value = 0;
    EXPECT_EQ(HwaReadSbOcfabRegister(handle_, 0x1234, 5, &value), HWA_SUCCESS);
    EXPECT_EQ(value, 0xCAFEF00Du);
    const u32 command = Model().registers().peek(QUILLO_SB_OCFAB_COMMAND);
    EXPECT_EQ(command, 0x1234u | (HwaGetPortNumber(handle_) % 2) << 16 | 5u << 28);
    EXPECT_EQ(Model().sidebandRegisters()[5u << 16 | 0x1234], 0xCAFEF00Du);

    // Out of range: refused before the sideband is touched.
    Model().sidebandRegisters().clear();
    EXPECT_EQ(HwaWriteSbOcfabRegister(handle_, 0x10, 8, 1), HWA_PARAMETER_INVALID);
    EXPECT_EQ(HwaWriteSbOcfabRegister(handle_, 0x10000, 0, 1), HWA_PARAMETER_INVALID);
    EXPECT_EQ(HwaReadSbOcfabRegister(handle_, 0x10, 8, &value), HWA_PARAMETER_INVALID);
    EXPECT_EQ(HwaReadSbOcfabRegister(handle_, 0x10000, 0, &value), HWA_PARAMETER_INVALID);
    EXPECT_TRUE(Model().sidebandRegisters().empty());

    struct Fault {
        const char* keys;
        const char* said;
    };
    const Fault faults[] = {
        {"sb_fault = \"stuck\"", "ERROR: timeout on SB Ocfab"},
        {"sb_fault = \"error\"", "ERROR: register read through SB Ocfab failed"},
    };
    for (const Fault& f : faults) {
        SCOPED_TRACE(f.keys);
        ASSERT_NO_FATAL_FAILURE(Open(f.keys, {}, QUILLO_DEV_ID_G2_QSFP));
        value = 0x5555;
        EXPECT_EQ(HwaReadSbOcfabRegister(handle_, 0x20, 1, &value), HWA_OCFAB_ACCESS_FAILED);
        EXPECT_EQ(value, 0x5555u) << "no data from a failed read";
        EXPECT_TRUE(Said(f.said));
        EXPECT_EQ(HwaWriteSbOcfabRegister(handle_, 0x20, 1, 9), HWA_OCFAB_ACCESS_FAILED);
    }
}

} // namespace quillo_i2c_test
