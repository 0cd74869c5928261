// Wake-up, EEE, K1, PHY-reset block, thermal state and firmware operations of the gigabit adapter,
// through the device layer against the models: the EEE fields of 0x0E30/0x0E34, the firmware version
// texts from the NVM and the flash, K1 switched in the Duvlink register, the wake-up status latched by
// the MAC, and the firmware load's status translation.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "device_api.h"
#include "device_api2.h"
#include "device_api_nvm.h"
#include "g129_flash_fixture.h"
#include "gbe/gbe_g124_model.h"
#include "gbe/gbe_mac.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "module0/kelto_adapter.h"
#include "module0/kelto_i.h"
#include "module0/shared/vesk_phy_regs.h"
#include "module0/shared/vesk_regs.h"

namespace {

// Boots a simulated gigabit port, opens it through the device API and checks return codes,
// register contents, debug messages and traced register writes. BootG124 here, and the Boot and
// BootG129 it inherits, each set up one kind of part; after each boot the test calls Open() before
// it uses handle_. Test conditions come from model keys fixed at boot, from words placed straight
// into the model, or from SetReg while the adapter is open. Tests that look for register writes
// clear the trace after their own setup, and tests that look for messages set the debug mask
// before the call.
class KeltoWakeTest : public g129flashtest::G129FlashTest {
  protected:
    // One "gbe-g124" port of the given chip at the target's address, with extra model keys.
    void BootG124(const std::string& chip, const std::string& keys = "") {
        // The chip line ends in a newline and the extra keys follow it, so one string can carry
        // several keys separated by \n.
        kestrup_test::BoardFunction port = TargetPort("gbe-g124", "chip = \"" + chip + "\"\n" + keys);
        port.nvmFile = "port0.nvm";
        port.bars = kestrup_test::GbeBars(keltotest::kBar0, 0);
        Connect("wake", port);
    }

    static hwasim::gbe::GbeMacModel& Mac() {
        return dynamic_cast<hwasim::gbe::GbeMacModel&>(*Machine().model(keltotest::kBdf));
    }
    // The cast is to a reference, so it throws std::bad_cast if the model at this address is of
    // another type; call it only after BootG124.
    static hwasim::gbe::GbeG124Model& G124() {
        return dynamic_cast<hwasim::gbe::GbeG124Model&>(*Machine().model(keltotest::kBdf));
    }
    // EXPECT does not end the test, so after a failed read the caller goes on with 0 instead of an
    // uninitialised value.
    u32 Reg(u32 offset) const {
        u32 value = 0;
        EXPECT_EQ(HwaReadMacRegister32(handle_, offset, &value), 0u);
        return value;
    }
    void SetReg(u32 offset, u32 value) const { EXPECT_EQ(HwaWriteMacRegister32(handle_, offset, value), 0u); }
    static std::string Text(const char* buffer) { return std::string(buffer); }
};

// ---- EEE ---------------------------------------------------------------------------------------------------

TEST_F(KeltoWakeTest, EeeSettingsReachTheirFieldsAndOnlyThem) {
    BootG124("g127");
    ASSERT_EQ(Open(), 0u);
    SetReg(VESK_EEE_LPI_CTRL, 0x00000000);
    SetReg(VESK_EEE_STATUS, 0x00000000);

    // Each expected value is the whole register, so a write that spills out of its field fails
    // too. Bits that do not fit are dropped, not rejected: for setting 15, 0x45 & 0x3F = 5, the
    // register becomes 5 << 26 = 0x14000000, and 5 is read back.
    const struct {
        u32 setting;
        u32 value;
        u32 reg;
        u32 expected; // the register after the write, starting from 0
        u32 readBack;
    } rows[] = {
        {15, 0x45, VESK_EEE_STATUS, 5u << 26, 5},         // 6 bits: 0x45 keeps 5
        {9, 0x1AB, VESK_EEE_STATUS, 0xABu << 8, 0xAB},    // 8 bits at 15:8
        {10, 0x33, VESK_EEE_STATUS, 0x33u, 0x33},         // 8 bits at 7:0
        {11, 0xFF, VESK_EEE_STATUS, 0x3Fu << 16, 0x3F},   // 6 bits at 21:16
        {14, 7, VESK_EEE_STATUS, 3u << 24, 3},            // 2 bits at 25:24
        {13, 1, VESK_EEE_STATUS, 1u << 23, 1},
        {5, 3, VESK_EEE_LPI_CTRL, 1u << 28, 1},           // 1 bit
        {1, 1, VESK_EEE_LPI_CTRL, 1u << 16, 1},
    };
    // Both registers are cleared for each row, as the rows share them and bits left by the
    // previous one would spoil the exact comparison.
    for (const auto& r : rows) {
        SetReg(VESK_EEE_LPI_CTRL, 0);
        SetReg(VESK_EEE_STATUS, 0);
        EXPECT_EQ(HwaSetEeeSetting(handle_, r.setting, r.value), 0u) << r.setting;
        EXPECT_EQ(Reg(r.reg), r.expected) << r.setting;
        // The register that the setting does not belong to must still be 0.
        EXPECT_EQ(Reg(r.reg == VESK_EEE_STATUS ? VESK_EEE_LPI_CTRL : VESK_EEE_STATUS), 0u) << r.setting;
        u32 value = 0xDEAD;
        EXPECT_EQ(HwaGetEeeSetting(handle_, r.setting, &value), 0u);
        EXPECT_EQ(value, r.readBack) << r.setting;
    }

    // The neighbours of a field stay as they were.
    SetReg(VESK_EEE_STATUS, 0xFFFFFFFF);
    // Starting from all ones, only bits 31:26 change, to 000101, which turns 0xFFFFFFFF into
    // 0x17FFFFFF.
    EXPECT_EQ(HwaSetEeeSetting(handle_, 15, 0x45), 0u);
    EXPECT_EQ(Reg(VESK_EEE_STATUS), 0x17FFFFFFu);

    // Settings 6, 7 and 8 are read-only, 0 and 16 do not exist: 1, and nothing written. The hardware
    // reports bits 29-31: with the idle enables and the negotiation forced, the quiet link idles.
    SetReg(VESK_EEE_LPI_CTRL, 0x10030000);
    // Neither value written here has bit 31 set, so the 1 that setting 7 returns below is reported
    // by the model and is not an echo of the setup.
    SetReg(VESK_EEE_STATUS, 0x12345678);
    HwaDelayMilliseconds(2000);
    // Cleared after the setup writes, so that only a write made by the refused calls could show up
    // in the two checks below.
    hwahost::sim::ClearTrace();
    for (u32 setting : {6u, 7u, 8u, 0u, 16u}) {
        EXPECT_EQ(HwaSetEeeSetting(handle_, setting, 1), 1u) << setting;
    }
    EXPECT_TRUE(RegisterWritesTo(VESK_EEE_LPI_CTRL).empty());
    EXPECT_TRUE(RegisterWritesTo(VESK_EEE_STATUS).empty());
    u32 value = 0;
    EXPECT_EQ(HwaGetEeeSetting(handle_, 7, &value), 0u);
    EXPECT_EQ(value, 1u) << "low-power idle, bit 31";
    value = 0xABCD;
    EXPECT_EQ(HwaGetEeeSetting(handle_, 16, &value), 1u);
    EXPECT_EQ(value, 0xABCDu) << "an unknown setting leaves the output alone";
}

TEST_F(KeltoWakeTest, EeeDefaultsKeepSettingNine) {
    BootG124("g127");
    ASSERT_EQ(Open(), 0u);
    // Only the field of setting 9 (bits 15:8) starts out non-zero, which shows that the defaults
    // are merged around it. The checks below cover all 32 bits between them; together they
    // describe 0x0BC0AB3C.
    SetReg(VESK_EEE_STATUS, 0x0000AB00);
    EXPECT_EQ(HwaSetDefaultEeeSettings(handle_), 0u);
    const u32 setup = Reg(VESK_EEE_STATUS);
    EXPECT_EQ(setup & 0xFFu, 60u);
    EXPECT_EQ((setup >> 8) & 0xFFu, 0xABu) << "setting 9 keeps its value";
    EXPECT_EQ((setup >> 16) & 0x3Fu, 0u);
    EXPECT_EQ((setup >> 22) & 3u, 3u) << "settings 12 and 13";
    EXPECT_EQ((setup >> 24) & 3u, 3u);
    EXPECT_EQ(setup >> 26, 2u);
}

TEST_F(KeltoWakeTest, EeeSettingsAreNotOfferedOnTheG128) {
    // The numbered settings are refused on this chip, yet HwaEnableEee still succeeds. Its effect
    // is checked in the shared code's eee_off flag, which has the opposite sense: FALSE sets it
    // and TRUE clears it.
    BootG124("g128");
    ASSERT_EQ(Open(), 0u);
    u32 value = 0;
    EXPECT_EQ(HwaSetEeeSetting(handle_, 10, 1), HWA_NOT_IMPLEMENTED);
    EXPECT_EQ(HwaGetEeeSetting(handle_, 10, &value), HWA_NOT_IMPLEMENTED);
    EXPECT_EQ(HwaEnableEee(handle_, FALSE), 0u);
    EXPECT_TRUE(Hw()->chip_data.g124.eee_off);
    EXPECT_EQ(HwaEnableEee(handle_, TRUE), 0u);
    EXPECT_FALSE(Hw()->chip_data.g124.eee_off);
}

// ---- firmware version --------------------------------------------------------------------------------------

TEST_F(KeltoWakeTest, FirmwareDateAndRevisionFromTheNvm) {
    BootG124("g127");
    ASSERT_EQ(Open(), 0u);
    // The version is found through two pointers: word 0x51 gives 0x0100, and the word after that,
    // 0x0101, gives the block at 0x0200. Words 5 and 6 of the block are the date, 0x0C1F being
    // month 12 and day 31 and 0x0014 year 20; word 7 is the revision, 0x0203 being 2.3.
    G124().setWord(0x51, 0x0100);
    G124().setWord(0x0101, 0x0200);
    G124().setWord(0x0205, 0x0C1F);
    G124().setWord(0x0206, 0x0014);
    G124().setWord(0x0207, 0x0203);
    char text[30];
    // Filled with a non-zero byte so that the comparison only succeeds if the call writes the
    // terminator itself.
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(HwaGetFirmwareVersion(handle_, text), 0u);
    EXPECT_EQ(Text(text), "DATE:12-31-20 REV:2.3");

    // A revision word beyond the NVM: its failure is returned, the date is still written.
    const u32 last = static_cast<u32>(G124().words()) - 1;
    // With the block at last - 6, the date words land on last - 1 and last, the final two words of
    // the NVM, and the revision word on last + 1, which does not exist. The revision is then
    // printed as 0.0.
    G124().setWord(0x0101, static_cast<u16>(last - 6));
    G124().setWord(last - 1, 0x0102);
    G124().setWord(last, 0x0018);
    _HwaSetDebugMask(HWA_DEBUG_EEPROM);
    // Refilled so that the text of the first call cannot pass for the result of this one.
    std::memset(text, 'x', sizeof text);
    const HWA_STATUS status = HwaGetFirmwareVersion(handle_, text);
    EXPECT_NE(status, 0u);
    EXPECT_EQ(Text(text), "DATE:1-2-24 REV:0.0");
    EXPECT_TRUE(Contains(Messages(), "Failed to read EEPROM."));
}

TEST_F(KeltoWakeTest, FirmwareRevisionFromTheG129Flash) {
    BootG129("g129", "flash_size = \"1M\"");
    ASSERT_EQ(Open(), 0u);
    // The low bits of the pointer word, 3, count units of 4096, which puts the revision word at 3
    // * 4096 + 656 = 12944. Its bytes 0x04 and 0x07 give 4.7, and no date is printed on this path.
    Model().setShadowWord(0x10, 0x8003);
    PutFlashWord(3 * 4096 + 656, 0x0407);
    char text[30] = {};
    EXPECT_EQ(HwaGetFirmwareVersion(handle_, text), 0u);
    EXPECT_EQ(Text(text), "REV:4.7");

    // The same call without a flash returns its own error code and does not touch on the text.
    BootG129("g129", "flash_size = 0");
    ASSERT_EQ(Open(), 0u);
    _HwaSetDebugMask(HWA_DEBUG_EEPROM);
    EXPECT_EQ(HwaGetFirmwareVersion(handle_, text), HWA_FLASH_DOES_NOT_EXIST);
    EXPECT_TRUE(Contains(Messages(), "Flash not present"));
}

TEST_F(KeltoWakeTest, FirmwareStatusFollowsTheValidBit) {
    BootG129("g129", "flash_size = \"1M\"\nfwsm = 0x8000");
    ASSERT_EQ(Open(), 0u);
    _HwaSetDebugMask(HWA_DEBUG_FLASH);
    // Starts at a value that is neither answer. The result arrives here, 0 for valid and 1 for
    // corrupted, while the return code is 0 in both cases, so a caller has to look at both.
    u32 status = 7;
    EXPECT_EQ(HwaGetFirmwareStatus(handle_, &status), 0u);
    EXPECT_EQ(status, 0u);
    EXPECT_TRUE(Contains(Messages(), "Firmware is valid."));
    SetReg(VESK_FWSM, 0);
    EXPECT_EQ(HwaGetFirmwareStatus(handle_, &status), 0u);
    EXPECT_EQ(status, 1u);
    EXPECT_TRUE(Contains(Messages(), "Firmware is corrupted!."));
}

TEST_F(KeltoWakeTest, FirmwareLoadTranslatesTheSharedStatus) {
    u8 image[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // The rows change one thing at a time against the first: a length of 6, which is not a whole
    // number of 32-bit words, then bit 0 of hicr cleared, then a negative fw_reset_us. Each has to
    // come back as a different device-layer status.
    const struct {
        const char* keys;
        u32 length;
        HWA_STATUS expected;
    } rows[] = {
        {"hicr = 0x201", 8, HWA_SUCCESS},
        {"hicr = 0x201", 6, HWA_PARAMETER_INVALID},
        {"hicr = 0x200", 8, HWA_FEATURE_NOT_ENABLED_IN_HW},
        {"hicr = 0x201\nfw_reset_us = -1", 8, HWA_HOST_INTERFACE_COMMAND_FAILURE},
    };
    // The keys are part of the boot configuration, so each row needs its own boot and Open.
    for (const auto& r : rows) {
        BootG129("g129", std::string("flash_size = \"1M\"\n") + r.keys);
        ASSERT_EQ(Open(), 0u);
        EXPECT_EQ(HwaLoadFirmware(handle_, image, r.length), r.expected) << r.keys << " " << r.length;
    }
}

// ---- K1 ----------------------------------------------------------------------------------------------------

TEST_F(KeltoWakeTest, K1OnAndOffInTheDuvlinkRegister) {
    Boot();
    ASSERT_EQ(Open(), 0u);
    // Reads the bit from the hub model rather than through the device API, so the test sees what
    // reached the PHY side and not what the driver remembers.
    auto k1 = [] { return Hub().phyPorts().duvlinkRegister(VESK_DVLK_K1_CONFIG) & VESK_DVLK_K1_ENABLE; };
    _HwaSetDebugMask(HWA_DEBUG_DIAGNOSTICS);
    EXPECT_EQ(HwaEnableK1(handle_, TRUE), 0u);
    EXPECT_NE(k1(), 0);
    EXPECT_TRUE(Contains(Messages(), "K1 enabled"));
    EXPECT_EQ(HwaEnableK1(handle_, FALSE), 0u);
    EXPECT_EQ(k1(), 0);
    EXPECT_TRUE(Contains(Messages(), "K1 disabled"));
}

TEST_F(KeltoWakeTest, K1FailureIsAHardwareFailureNotABadHandle) {
    Boot();
    ASSERT_EQ(Open(), 0u);
    // Without its hardware record the shared code cannot switch K1; the handle itself is good.
    void* record = Adapter()->FamilyRecord;
    Adapter()->FamilyRecord = nullptr;
    const HWA_STATUS status = HwaEnableK1(handle_, TRUE);
    // Put back before any check, so that nothing after this one call runs with the null record.
    Adapter()->FamilyRecord = record;
    EXPECT_EQ(status, HWA_HARDWARE_FAILURE);
    EXPECT_EQ(HwaEnableK1(nullptr, TRUE), HWA_ADAPTER_HANDLE_INVALID);
}

// ---- jumbo-frame workaround of the platform hub ----------------------------------------------------------

s32 RefusePhyRead(vesk_hw*, u32, u16*) {
    return VESK_E_PHY;
}

TEST_F(KeltoWakeTest, JumboWorkaroundValidatesTheEntriesOrLeavesThemAsTheyWere) {
    Boot();
    ASSERT_EQ(Open(), 0u);
    const u32 n = HwaGetReceiveAddressCount(handle_);
    // Entry 1 is altered below and entry n, one past the last counted entry, is read and later
    // claimed by the workaround; the two bounds keep both indexes between 1 and 15.
    ASSERT_GT(n, 1u);
    ASSERT_LT(n, 16u);
    // An address entry is a low and a high register, 8 bytes from one entry to the next, so entry
    // 1 has its high half at VESK_RX_ADDR_HIGH0 + 8.
    auto high = [&](u32 i) { return Reg(VESK_RX_ADDR_HIGH0 + 8 * i); };
    auto low = [&](u32 i) { return Reg(VESK_RX_ADDR_LOW0 + 8 * i); };
    // Bit 31, the valid bit, is left clear. This entry shows that a refused switch-over validates
    // nothing, and later that a successful one does.
    SetReg(VESK_RX_ADDR_HIGH0 + 8, 0x00001234u); // entry 1 not valid
    // Holds the pairs flat, low half of entry i at 2 * i and high half at 2 * i + 1, up to and
    // including entry n.
    std::vector<u32> before;
    for (u32 i = 0; i <= n; i++) {
        before.push_back(low(i));
        before.push_back(high(i));
    }
    const u32 ctrlExt = Reg(VESK_CTRL_EXT);

    // The PHY refuses the switch-over: the entries and CTRL_EXT stay as they were.
    const auto read = Hw()->phy.ops.read_reg;
    // Swapping the read operation makes the shared code fail at the PHY; the original pointer has
    // to be back before the successful call further down.
    Hw()->phy.ops.read_reg = RefusePhyRead;
    EXPECT_EQ(_HwaKeltoSetJumboFramesWorkaround(handle_, TRUE), HWA_CONFIGURATION_FAILED);
    Hw()->phy.ops.read_reg = read;
    for (u32 i = 0; i <= n; i++) {
        EXPECT_EQ(low(i), before[2 * i]) << i;
        EXPECT_EQ(high(i), before[2 * i + 1]) << i;
    }
    EXPECT_EQ(Reg(VESK_CTRL_EXT), ctrlExt);

    // Switched on: the entry after the last takes the all-ones address, it and every entry below it are
    // valid, and CTRL_EXT bit 12 is set; switched off, the bit goes and the entries stay valid.
    ASSERT_EQ(_HwaKeltoSetJumboFramesWorkaround(handle_, TRUE), 0u);
    EXPECT_EQ(low(n), 0xFFFFFFFFu);
    // The high register carries the upper 16 address bits, all ones here, plus the valid bit 31.
    EXPECT_EQ(high(n), 0x8000FFFFu);
    for (u32 i = 0; i < n; i++) {
        EXPECT_NE(high(i) & VESK_RX_ADDR_VALID, 0u) << i;
    }
    EXPECT_NE(Reg(VESK_CTRL_EXT) & VESK_CTRL_EXT_JUMBO_WORKAROUND, 0u);
    ASSERT_EQ(_HwaKeltoSetJumboFramesWorkaround(handle_, FALSE), 0u);
    EXPECT_EQ(Reg(VESK_CTRL_EXT) & VESK_CTRL_EXT_JUMBO_WORKAROUND, 0u);
    // Entry 1 was not valid before the workaround, so this shows that switching off does not undo
    // the validation.
    EXPECT_NE(high(1) & VESK_RX_ADDR_VALID, 0u);
}

// ---- wake-up -----------------------------------------------------------------------------------------------

TEST_F(KeltoWakeTest, WakeUpStatusReadAndCleared) {
    // The status is present in the model before the driver starts, so reading 0x105 back also
    // shows that Open() does not clear it.
    BootG124("g126", "wake_status = 0x00000105");
    ASSERT_EQ(Open(), 0u);
    u32 status = 0;
    EXPECT_EQ(HwaGetWakeUpStatus(handle_, &status), 0u);
    EXPECT_EQ(status, 0x105u);
    EXPECT_EQ(HwaGetWakeUpStatus(handle_, nullptr), 1u);
    // Set before the clear so that there is a filter value for it to leave alone.
    EXPECT_EQ(HwaSetWakeUpFilters(handle_, 0x0000000F), 0u);
    EXPECT_EQ(Reg(VESK_WUFC), 0x0000000Fu);
    EXPECT_EQ(HwaClearWakeUpStatus(handle_), 0u);
    EXPECT_EQ(HwaGetWakeUpStatus(handle_, &status), 0u);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(Reg(VESK_WUFC), 0x0000000Fu) << "clearing the status leaves the filters";

    // The hub parts have no wake-up operations.
    Boot();
    ASSERT_EQ(Open(), 0u);
    EXPECT_EQ(HwaGetWakeUpStatus(handle_, &status), HWA_NOT_IMPLEMENTED);
}

// ---- PHY-reset block and thermal state ---------------------------------------------------------------------

TEST_F(KeltoWakeTest, PhyResetBlockNeedsInitFlagTen) {
    // Both halves boot with the same manc value and differ only in the init flag: without it the
    // block is not reported even though the register asks for it.
    BootG124("g124", "manc = 0x40000");
    ASSERT_EQ(Open(keltotest::kUpdateToolFlags), 0u);
    EXPECT_FALSE(HwaIsPhyResetBlocked(handle_));
    Stop();
    BootG124("g124", "manc = 0x40000");
    ASSERT_EQ(Open(keltotest::kUpdateToolFlags | HWA_INIT_FLAG_FAMILY_OPTION_10), 0u);
    EXPECT_TRUE(HwaIsPhyResetBlocked(handle_));
    // The answer follows the register on each call, so clearing it lifts the block without opening
    // the adapter again.
    SetReg(VESK_MNG_CTRL, 0);
    EXPECT_FALSE(HwaIsPhyResetBlocked(handle_));
}

TEST_F(KeltoWakeTest, ThermalSensorStates) {
    BootG124("g127");
    ASSERT_EQ(Open(), 0u);
    const struct {
        u32 status;
        u32 threshold2;
        u32 expected;
    } rows[] = {
        {0x00000000, 0, 0},
        {0x00000003, 0, 2},                     // bit 0 wins over bit 1
        {0x00000002, 0, 1},
        {0x00200000, 0, 0},                     // threshold 2 reached but not enabled
        {0x00200000, VESK_THERMAL_THRESHOLD_ENABLE, 3},
    };
    // Both registers are written for every row, so a threshold enable cannot carry over. Status
    // bit 21 gives state 3 only with the enable set in threshold 2, and state 0 without it.
    for (const auto& r : rows) {
        SetReg(VESK_THERMAL_STATUS, r.status);
        SetReg(VESK_THERMAL_THRESHOLD_2, r.threshold2);
        u32 state = 99;
        EXPECT_EQ(HwaFamilyOperation9(handle_, &state), 0u);
        EXPECT_EQ(state, r.expected) << std::hex << r.status;
        u8 hot = 9;
        EXPECT_EQ(HwaCheckOverheating(handle_, &hot), 0u);
        // The overheating answer is expected from the status bits alone; the threshold 2 enable
        // plays no part in it.
        EXPECT_EQ(hot != 0, (r.status & VESK_THERMAL_STATUS_REACHED_ANY) != 0) << std::hex << r.status;
    }

    // A fibre port answers 4 without taking the semaphore.
    BootG124("g127", "link_mode = \"serdes\"");
    ASSERT_EQ(Open(), 0u);
    // Cleared after Open() so that semaphore writes made while opening do not count against the
    // call.
    hwahost::sim::ClearTrace();
    u32 state = 0;
    EXPECT_EQ(HwaFamilyOperation9(handle_, &state), 0u);
    EXPECT_EQ(state, 4u);
    EXPECT_TRUE(RegisterWritesTo(VESK_SW_SEMAPHORE).empty());
}

} // namespace
