// PHY ownership, firmware version and status, the reset veto, over-temperature, thermal data, side-band
// access and the family's page writer and image reader for the external copper PHY's flash, on the
// xgbe model (the flash contents behind the firmware version and the side-band bus are small fakes).
#include <cstring>
#include <map>

#include "device_api2.h"
#include "device_api_nvm.h"
#include "extphy/aquantia_flash.h"
#include "module3/tundro_extphy.h"
#include "module3/shared/tundro_common.h"
#include "module3/shared/tundro_i2c.h"
#include "tundro_extphy_fixture.h"

namespace {

using tundrotest::ExternalPhyTest;

// The adapter takes the PHY's own bit and the token bit together, so the tests check the pair:
// both bits set while the PHY is held, both clear after a release or a refused acquire.
constexpr u32 kPhyMask = TUNDRO_SWFW_PHY0 | TUNDRO_SWFW_PHY_TOKEN;

class TundroExtPhy : public ExternalPhyTest {
  protected:
    // Boots a chip with the plain settings text in `keys` and fixes the semaphore mask to the
    // first PHY's bit, so that `kPhyMask` matches what the adapter takes. A failed ASSERT leaves
    // this helper and not the calling test, and the mask is then not set.
    void OpenChip(const std::string& chip, const std::string& keys = "",
                  u32 flags = tundrotest::kUpdateToolFlags) {
        Boot(chip, keys);
        ASSERT_EQ(Open(flags), 0u);
        Hw()->phy.phy_semaphore_mask = TUNDRO_SWFW_PHY0;
    }
    // As it stands: a read would take REGSMP (set on read) from the library.
    u32 Sync() { return Model().registers().peek(TUNDRO_SW_FW_SYNC); }
};

TEST_F(TundroExtPhy, PhyInterfaceSemaphore) {
    OpenChip("t102");
    ASSERT_EQ(HwaAcquirePhyInterfaceOwnership(handle_), 0u);
    EXPECT_EQ(Sync() & kPhyMask, kPhyMask);
    // The second acquire calls the family's function directly while the bits are already set. It
    // must succeed without counting a second hold, because the single release below has to clear
    // both bits.
    EXPECT_EQ(_HwaTundroAcquirePhyInterfaceOwnership(handle_), 0u) << "already shown: nothing more to take";
    ASSERT_EQ(HwaReleasePhyInterfaceOwnership(handle_), 0u);
    EXPECT_EQ(Sync() & kPhyMask, 0u);
    EXPECT_EQ(_HwaTundroReleasePhyInterfaceOwnership(handle_), 0u) << "releasing what is not held";

    // The firmware holds the PHY: ten refusals, 10 ms apart.
    OpenChip("t102", "swfw_firmware = 0x40\n");
    _HwaSetDebugMask(HWA_DEBUG_PHY_READ);
    (void)Messages();
    EXPECT_EQ(HwaAcquirePhyInterfaceOwnership(handle_), HWA_TIMEOUT_ERROR);
    EXPECT_TRUE(Contains(Messages(), "Error: Unable to acquire SW semaphore"));
    // A timed-out acquire must leave neither bit behind, not even the token bit, or later users of
    // the PHY would find it taken.
    EXPECT_EQ(Sync() & kPhyMask, 0u);
}

// The PHY type is checked before the version operation is used: a type without firmware is refused
// as not enabled. For accepted types the answer depends on the operation: success passes the word
// through, a driver error becomes a hardware failure, and a null pointer means not implemented.
TEST_F(TundroExtPhy, ExternalPhyVersionOnlyForPhysWithOne) {
    OpenChip("t102");
    u16 version = 0;
    Hw()->phy.type = tundro_phy_nl;
    EXPECT_EQ(HwaGetExternalPhyFirmwareVersion(handle_, &version), HWA_FEATURE_NOT_ENABLED_IN_HW);
    Hw()->phy.type = tundro_phy_tn;
    Hw()->phy.ops.get_firmware_version = [](tundro_hw*, u16* v) -> s32 {
        *v = 0x0A0B;
        return TUNDRO_SUCCESS;
    };
    ASSERT_EQ(HwaGetExternalPhyFirmwareVersion(handle_, &version), 0u);
    EXPECT_EQ(version, 0x0A0B);
    Hw()->phy.type = tundro_phy_copper_int;
    Hw()->phy.ops.get_firmware_version = [](tundro_hw*, u16*) -> s32 { return TUNDRO_ERR_PHY; };
    EXPECT_EQ(HwaGetExternalPhyFirmwareVersion(handle_, &version), HWA_HARDWARE_FAILURE);
    // The type stays at the accepted `tundro_phy_copper_int`, so this answer comes from the
    // missing operation and not from the type check.
    Hw()->phy.ops.get_firmware_version = nullptr;
    EXPECT_EQ(HwaGetExternalPhyFirmwareVersion(handle_, &version), HWA_NOT_IMPLEMENTED);
}

// The replacement flash reader is a plain function pointer and can't carry state, so its words
// live in a function-local static. They outlive a test, which is why the user assigns the whole
// map first.
std::map<u32, u16>& FakeFlash() {
    static std::map<u32, u16> words;
    return words;
}
HWA_STATUS FakeReadFlash16(HWA_ADAPTER_HANDLE, u32 offset, u16* value) {
    const auto it = FakeFlash().find(offset);
    // An offset that is not in the map is a read failure, so a test can make one chosen word
    // unreadable by erasing it.
    if (it == FakeFlash().end())
        return HWA_FLASH_READ_FAILED;
    *value = it->second;
    return HWA_SUCCESS;
}

TEST_F(TundroExtPhy, FirmwareVersionTextFromTheFlashModule) {
    OpenChip("t104");
    Model().nvm().setWord(TUNDRO_NVM_FW_PTR, 0x8002); // bit 15 is not part of the place
    Model().loadShadow(); // the t104 reads its words from the shadow RAM a power-on fills
    Adapter()->Functions.ReadFlash16 = FakeReadFlash16;
    // The pointer word 0x8002 without bit 15 is 2, which places the module at 0x2000; the keys are
    // byte offsets into the flash. 0x140A gives 20 and 10, the low byte of 0xAA19 gives 25 (its
    // high byte 0xAA does not show in the text), and 0x0207 gives 2.7.
    FakeFlash() = {{0x2008, 3}, {0x2010, 0x140A}, {0x2012, 0xAA19}, {0x2014, 0x0207}};
    char text[64] = {};
    ASSERT_EQ(HwaGetFirmwareVersion(handle_, text), 0u);
    EXPECT_STREQ(text, "DATE:20-10-25 REV:2.7");

    // The date words are still readable and the revision word alone is gone. The caller's text
    // must stay whole, so nothing may be written to it before the last word has been read.
    FakeFlash().erase(0x2014);
    std::strcpy(text, "unchanged");
    EXPECT_EQ(HwaGetFirmwareVersion(handle_, text), HWA_FLASH_READ_FAILED);
    EXPECT_STREQ(text, "unchanged");
}

TEST_F(TundroExtPhy, FirmwareStatus) {
    OpenChip("t104");
    // Each pair is a register value and the expected answer. Bit 15 decides: 0x0001 without it
    // reports 1, while 0x8001 with it reports 0 despite the low bit.
    for (const auto& [fwsm, corrupted] : std::map<u32, u32>{{0x8000, 0}, {0x0001, 1}, {0x8001, 0}}) {
        Model().registers().poke(TUNDRO_FWSM, fwsm);
        // 7 is neither possible answer, so a call that forgot to store its result would be
        // noticed.
        u32 result = 7;
        ASSERT_EQ(HwaGetFirmwareStatus(handle_, &result), 0u);
        EXPECT_EQ(result, corrupted) << std::hex << fwsm;
    }
    EXPECT_EQ(_HwaTundroGetFirmwareStatus(handle_, nullptr), HWA_PARAMETER_INVALID);
}

TEST_F(TundroExtPhy, OverheatingNeedsTheFirmwareSenseBit) {
    struct Case {
        bool hot;
        u32 fwsm;
        u8 overheated;
    };
    // Heat and bit 0 of the register are both needed for a 1; the second case drops the bit and
    // the third drops the heat.
    for (const Case& c : {Case{true, 0x1, 1}, Case{true, 0x0, 0}, Case{false, 0x1, 0}}) {
        OpenChip("t104", c.hot ? "over_temperature = true\n" : "");
        Model().registers().poke(TUNDRO_FWSM, c.fwsm);
        u8 overheated = 9;
        ASSERT_EQ(HwaCheckOverheating(handle_, &overheated), 0u);
        EXPECT_EQ(overheated, c.overheated) << c.hot << " " << c.fwsm;
    }
    // A firmware-managed PHY answers through its own check.
    Hw()->phy.type = tundro_phy_t106_fw;
    // The adapter is still the one from the last case, which is not hot, so a 1 can come only from
    // this replaced check.
    Hw()->phy.ops.check_overtemp = [](tundro_hw*) -> s32 { return TUNDRO_ERR_OVERTEMP; };
    u8 overheated = 0;
    ASSERT_EQ(HwaCheckOverheating(handle_, &overheated), 0u);
    EXPECT_EQ(overheated, 1);

    OpenChip("t102");
    EXPECT_EQ(HwaCheckOverheating(handle_, &overheated), HWA_NOT_IMPLEMENTED) << "the t102 has no check";
}

TEST_F(TundroExtPhy, CopperPhyOverTemperatureAlarm) {
    OpenBoard("t106_x", TUNDRO_DEV_ID_T106_X_5, "aquantia");
    u8 overheated = 9;
    ASSERT_EQ(HwaCheckOverheating(handle_, &overheated), 0u);
    EXPECT_EQ(overheated, 0);
    // The same board answered 0 just before, so the change to 1 is caused by the alarm in the PHY
    // alone.
    Model().aqPhy()->setOverTemperature(true);
    ASSERT_EQ(HwaCheckOverheating(handle_, &overheated), 0u);
    EXPECT_EQ(overheated, 1);
}

TEST_F(TundroExtPhy, PhyResetVetoNeedsTheFamilyOption) {
    struct Case {
        u32 flags;
        u32 veto;
        BOOLEAN blocked;
    };
    for (const Case& c :
         {Case{tundrotest::kUpdateToolFlags | 0x10, 1, TRUE}, Case{tundrotest::kUpdateToolFlags, 1, FALSE},
          Case{tundrotest::kUpdateToolFlags | 0x10, 0, FALSE}}) {
        OpenChip("t102", "", c.flags);
        Model().registers().poke(TUNDRO_MMNGC, c.veto);
        EXPECT_EQ(HwaIsPhyResetBlocked(handle_), c.blocked) << std::hex << c.flags << " " << c.veto;
    }
}

TEST_F(TundroExtPhy, ThermalDataIsCopiedAsStored) {
    OpenChip("t102");
    u8 data[12] = {};
    Hw()->mac.ops.get_thermal_sensor_data = nullptr;
    EXPECT_EQ(HwaReadThermalData(handle_, data), HWA_NOT_IMPLEMENTED);
    Hw()->mac.ops.get_thermal_sensor_data = [](tundro_hw* hw) -> s32 {
        // Entries 0 and 2 are filled and entry 1 is left at zero. The 12 output bytes are three
        // entries of four bytes in their stored order, so the gap must appear as four zero bytes
        // and not be closed up.
        hw->mac.thermal[0] = {1, 45, 90, 80};
        hw->mac.thermal[2] = {3, 50, 100, 95};
        return TUNDRO_SUCCESS;
    };
    ASSERT_EQ(HwaReadThermalData(handle_, data), 0u);
    const u8 expected[12] = {1, 45, 90, 80, 0, 0, 0, 0, 3, 50, 100, 95};
    EXPECT_EQ(std::memcmp(data, expected, sizeof(data)), 0);
    // A null buffer, a failing sensor read and a missing operation all give the same status, so
    // callers can't tell these cases apart.
    EXPECT_EQ(_HwaTundroReadThermalData(handle_, nullptr), HWA_NOT_IMPLEMENTED);
    Hw()->mac.ops.get_thermal_sensor_data = [](tundro_hw*) -> s32 { return TUNDRO_ERR_I2C; };
    EXPECT_EQ(HwaReadThermalData(handle_, data), HWA_NOT_IMPLEMENTED);
}

// Counts calls that reach the replaced side-band operations. It is static because lambdas that
// become function pointers can't capture a local counter.
unsigned& SidebandCalls() {
    static unsigned calls;
    return calls;
}

TEST_F(TundroExtPhy, SidebandArgumentsAreCheckedFirst) {
    OpenChip("t102");
    u32 value = 0;
    EXPECT_EQ(HwaReadSbOcfabRegister(handle_, 0x10, 1, &value), HWA_NOT_IMPLEMENTED)
        << "no side band on a t102";

    OpenChip("t106_x");
    SidebandCalls() = 0;
    // The returned value is built from both arguments, so it proves they arrived unchanged:
    // register 0xFFFF and target 7 give 0xFFFF0 | 7 = 0xFFFF7. Register 0xBAD stands for an access
    // the hardware refuses.
    Hw()->mac.ops.read_ocfab_sb_reg = [](tundro_hw*, u32 reg, u32 target, u32* v) -> s32 {
        SidebandCalls()++;
        *v = reg << 4 | target;
        return reg == 0xBAD ? TUNDRO_ERR_PHY : TUNDRO_SUCCESS;
    };
    Hw()->mac.ops.write_ocfab_sb_reg = [](tundro_hw*, u32 reg, u32, u32) -> s32 {
        SidebandCalls()++;
        return reg == 0xBAD ? TUNDRO_ERR_PHY : TUNDRO_SUCCESS;
    };
    // These sit just past the limits: target 8 and register 0x10000 are refused, while target 7
    // and register 0xFFFF below are the largest accepted.
    EXPECT_EQ(HwaReadSbOcfabRegister(handle_, 0x10, 8, &value), HWA_PARAMETER_INVALID);
    EXPECT_EQ(HwaReadSbOcfabRegister(handle_, 0x10000, 1, &value), HWA_PARAMETER_INVALID);
    EXPECT_EQ(HwaWriteSbOcfabRegister(handle_, 0x10, 8, 0), HWA_PARAMETER_INVALID);
    EXPECT_EQ(_HwaTundroReadSbOcfabRegister(handle_, 0x10, 1, nullptr), HWA_PARAMETER_INVALID);
    EXPECT_EQ(SidebandCalls(), 0u) << "refused before any access";
    ASSERT_EQ(HwaReadSbOcfabRegister(handle_, 0xFFFF, 7, &value), 0u);
    EXPECT_EQ(value, 0xFFFF7u);
    EXPECT_EQ(HwaReadSbOcfabRegister(handle_, 0xBAD, 1, &value), HWA_OCFAB_ACCESS_FAILED);
    EXPECT_EQ(HwaWriteSbOcfabRegister(handle_, 0xBAD, 1, 0), HWA_OCFAB_ACCESS_FAILED);
    EXPECT_EQ(HwaWriteSbOcfabRegister(handle_, 0x20, 2, 0), 0u);
}

TEST_F(TundroExtPhy, PageWriterPadsTheStraddlingDwordUnderTheSemaphore) {
    OpenBoard("t106_x", TUNDRO_DEV_ID_T106_X_5, "aquantia");
    const u8 image[6] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    ASSERT_EQ(_HwaAquantiaChangePhyNvrConfig(handle_, 4, 0, 3), 0u);
    auto& commands = Model().aqPhy()->commands;
    // The configuration call may have sent commands of its own; they are dropped so that the list
    // holds the page's commands alone.
    commands.clear();
    ASSERT_EQ(_HwaTundroWriteAquantiaPhyFlashPage(handle_, const_cast<u8*>(image), 6, 0), 0u);
    std::vector<hwasim::common::AqPhy::NvrCommand> programs;
    for (const auto& c : commands)
        if ((c.control & 0xFF) == 0x02)
            programs.push_back(c);
    // A 6-byte image still programs a full page: 64 commands of 4 bytes make 256 bytes. Bytes are
    // packed low first, so 11 22 33 44 becomes 0x2211 and 0x4433, and what follows the image is
    // filled with 0xFF, the erased state.
    ASSERT_EQ(programs.size(), 64u);
    EXPECT_EQ(programs[0].dataLow, 0x2211);
    EXPECT_EQ(programs[0].dataHigh, 0x4433);
    EXPECT_EQ(programs[1].dataLow, 0x6655);
    EXPECT_EQ(programs[1].dataHigh, 0xFFFF) << "the dword across the end keeps its real bytes";
    EXPECT_EQ(programs[2].dataLow, 0xFFFF);
    // The last two control words differ in 0x0400 alone: it is still set on the command before the
    // end and clear on the final one.
    EXPECT_EQ(programs[62].control, 0xC402);
    EXPECT_EQ(programs[63].control, 0xC002) << "the last dword closes the page";
    EXPECT_EQ(Sync() & kPhyMask, 0u) << "the semaphore is given back";

    // The firmware holds the PHY: the page is refused and nothing is sent.
    Model().registers().poke(TUNDRO_SW_FW_SYNC, TUNDRO_SWFW_PHY0 << TUNDRO_SWFW_FW_SHIFT);
    // Without this the programs of the first page would still be listed and fail the loop below.
    // Other commands are tolerated; a program command is not.
    commands.clear();
    EXPECT_EQ(_HwaTundroWriteAquantiaPhyFlashPage(handle_, const_cast<u8*>(image), 6, 0), HWA_RESOURCE_BUSY);
    for (const auto& c : commands)
        EXPECT_NE(c.control & 0xFF, 0x02);
}

// The whole image through the family's page writer: written, read back, and a flash that cannot take it
// (programs over unerased bytes) reported as a failed write.
TEST_F(TundroExtPhy, ImageWriteThroughTheFamilysPageWriterIsReadBack) {
    OpenBoard("t106_x", TUNDRO_DEV_ID_T106_X_5, "aquantia");
    auto flash = Model().aqPhy()->flash();
    std::vector<u8> image(600);
    for (std::size_t i = 0; i < image.size(); i++)
        image[i] = u8(i * 7 + 5);
    // Programming can't turn zero bits back into ones, so this write succeeds only if the flash is
    // erased first, which the argument 1 asks for.
    std::fill(flash.begin(), flash.begin() + 0x1000, u8{0});
    ASSERT_EQ(HwaWritePhyFlashImage(handle_, image.data(), u32(image.size()), 1, nullptr), 0u);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
    EXPECT_EQ(Sync() & kPhyMask, 0u);
    EXPECT_EQ(Adapter()->PhyFlashInfo.OwnershipHeld, 0);

    // The zeros have to be put back: the first write left this very image in the flash, and
    // programming it again would read back as correct. With 0 as the fourth argument nothing is
    // erased, and the read-back must catch the mismatch.
    std::fill(flash.begin(), flash.begin() + 0x1000, u8{0});
    EXPECT_EQ(HwaWritePhyFlashImage(handle_, image.data(), u32(image.size()), 0, nullptr),
              HWA_FLASH_WRITE_FAILED);
    EXPECT_EQ(Sync() & kPhyMask, 0u);
    EXPECT_EQ(Adapter()->PhyFlashInfo.OwnershipHeld, 0);
}

unsigned& SemaphoreGrants() {
    static unsigned grants;
    return grants;
}
using AcquireSemaphore = s32 (*)(tundro_hw*, u32);
// Keeps the chip's own acquire function so that the replacement can forward to it; it must be
// saved before the pointer is overwritten, or the replacement would call itself.
AcquireSemaphore& ChipAcquire() {
    static AcquireSemaphore acquire;
    return acquire;
}

TEST_F(TundroExtPhy, ImageReaderGivesThePhyBackEveryKilobyte) {
    OpenBoard("t106_x", TUNDRO_DEV_ID_T106_X_5, "aquantia");
    auto flash = Model().aqPhy()->flash();
    for (std::size_t i = 0; i < 3000; i++)
        flash[i] = u8(i * 13);
    // 2050 is two kilobytes plus two bytes, so the read crosses two pauses and ends in the middle
    // of a dword.
    std::vector<u8> buffer(2050, 0xEE);
    ASSERT_EQ(HwaReadPhyFlashImage(handle_, buffer.data(), 2050, nullptr), HWA_PARAMETER_INVALID)
        << "the device layer wants a buffer for the whole flash";
    ASSERT_EQ(_HwaTundroReadAquantiaPhyFlashImage(handle_, buffer.data(), 2050, tundrotest::RecordProgress),
              0u);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), flash.begin()));
    // Reports come at offsets 0, 256 and so on up to 2048, which makes nine, and the final 100 is
    // the tenth.
    EXPECT_EQ(tundrotest::ProgressSeen().size(), 10u) << "every 256 bytes and at the end";
    EXPECT_EQ(tundrotest::ProgressSeen().back(), 100u);
    EXPECT_EQ(Sync() & kPhyMask, 0u);
    EXPECT_EQ(Adapter()->PhyFlashInfo.OwnershipHeld, 0);

    // Nothing to read: the interface is taken and given back, and the read is complete.
    tundrotest::ProgressSeen().clear();
    EXPECT_EQ(_HwaTundroReadAquantiaPhyFlashImage(handle_, buffer.data(), 0, tundrotest::RecordProgress), 0u);
    // A length of zero must not be divided by; the one report is the final 100.
    EXPECT_EQ(tundrotest::ProgressSeen(), std::vector<u64>{100});

    // The semaphore of the NVR sequence (the PHY's bit with the token bit) is taken for the first
    // kilobyte and refused after the first pause; the single register accesses around it still pass.
    // Grants go to the chip's own semaphore, so that its release matches.
    SemaphoreGrants() = 0;
    ChipAcquire() = Hw()->mac.ops.acquire_swfw_sync;
    Hw()->mac.ops.acquire_swfw_sync = [](tundro_hw* hw, u32 mask) -> s32 {
        if ((mask & TUNDRO_SWFW_PHY_TOKEN) == 0)
            return ChipAcquire()(hw, mask);
        return ++SemaphoreGrants() == 1 ? ChipAcquire()(hw, mask) : TUNDRO_ERR_SWFW_SYNC;
    };
    EXPECT_EQ(_HwaTundroReadAquantiaPhyFlashImage(handle_, buffer.data(), 2050, nullptr), HWA_RESOURCE_BUSY);
    // Counts attempts, not successes: one granted and one refused. The reader gives up at the
    // refusal, and the ownership count and the semaphore bits must still end at zero.
    EXPECT_EQ(SemaphoreGrants(), 2u);
    EXPECT_EQ(Adapter()->PhyFlashInfo.OwnershipHeld, 0);
    EXPECT_EQ(Sync() & kPhyMask, 0u);
}

// Through the board's own I2C master: a register write and read land on the PHY on the bus; a read whose
// set-up is followed by a stop instead of a repeated start starts over and reads nothing.
TEST_F(ExternalPhyTest, CortinaRegistersThroughTheBoardsI2cBus) {
    OpenBoard("t106_x", TUNDRO_DEV_ID_T106_X_4, "cortina", "", kPhyAddress);
    hwasim::common::CortinaPhy& phy = *Model().cortinaPhy();
    const u8 address = phy.i2cAddress();
    ASSERT_EQ(HwaWriteI2CCombined(handle_, 0x1234, 0xBEEF, address), 0u);
    EXPECT_EQ(phy.read(0x1234), 0xBEEF);
    u16 value = 0;
    ASSERT_EQ(HwaReadI2CCombined(handle_, 0x1234, &value, address), 0u);
    EXPECT_EQ(value, 0xBEEF);
    ASSERT_EQ(HwaReadI2CCombined(handle_, 0x0000, &value, address), 0u);
    EXPECT_EQ(value, 0x03E5) << "the PHY's own id word, register 0";
    const unsigned transfers = phy.i2cTransfers();
    EXPECT_NE(HwaReadI2CCombined(handle_, 0x1234, &value, u8(address ^ 0x10)), 0u) << "nobody answers";
    EXPECT_EQ(phy.i2cTransfers(), transfers);

    // The read's set-up, a stop, then the read: no register is latched.
    tundro_hw* hw = Hw();
    // The register's upper bits move up by one to make room for bit 0, which marks a read: 0x1234
    // >> 7 is 0x24, and with the mark 0x25.
    const u8 high = u8(((0x1234 >> 7) & 0xFE) | 1);
    const u8 low = 0x34;
    unsigned sum = high + low;
    // The checksum adds any carry back into the low byte and is sent inverted. Here 0x25 + 0x34 is
    // 0x59 without a carry, so 0xA6 goes out.
    sum = (sum & 0xFF) + (sum >> 8);
    tundro_i2c_start(hw);
    // Each byte must be acknowledged, so the missing data later can't be blamed on a rejected
    // set-up.
    for (u8 byte : {address, high, low, u8(~sum)})
        ASSERT_EQ(tundro_i2c_write_byte_with_ack(hw, byte), TUNDRO_SUCCESS);
    tundro_i2c_stop(hw);
    tundro_i2c_start(hw);
    ASSERT_EQ(tundro_i2c_write_byte_with_ack(hw, u8(address | 1)), TUNDRO_SUCCESS);
    u8 byte = 0;
    ASSERT_EQ(tundro_i2c_read_byte_with_ack(hw, &byte), TUNDRO_SUCCESS);
    // Had the register stayed selected, this would be 0xBE, the high byte of the stored 0xBEEF.
    EXPECT_EQ(byte, 0xFF) << "a stop in between starts over";
    (void)tundro_clock_in_i2c_byte(hw, &byte);
    (void)tundro_clock_out_i2c_bit(hw, false);
    // The second byte is clocked in and answered before the stop, which ends the transfer and
    // leaves the bus idle for the combined read that follows.
    tundro_i2c_stop(hw);
    ASSERT_EQ(HwaReadI2CCombined(handle_, 0x1234, &value, address), 0u);
    EXPECT_EQ(value, 0xBEEF) << "the next combined read works again";
}

} // namespace
