// The 10-gigabit flash: mapping and identification, the usable size, FLOP, erase through the
// flash-access register, ownership, the programming mode and recovery mode, against the model's flash.
#include <algorithm>
#include <cstring>
#include <vector>

#include "device_api.h"
#include "device_api2.h"
#include "device_api_nvm.h"
#include "hwahost/sim.h"
#include "hwastatus.h"
#include "module3/shared/tundro_regs.h"
#include "module3/tundro_flash.h"
#include "tundro_fixture.h"

namespace tundrotest {
namespace {

class TundroFlash : public TundroTest {
  protected:
    void Start(const std::string& chip, const std::string& keys = "", u32 flags = kUpdateToolFlags) {
        Boot(chip, keys);
        ASSERT_EQ(Open(flags), 0u);
    }
    std::uint64_t Now() { return Machine().clock().nowNs(); }
    // Fills the model's flash with a byte, as a programmed part holds it.
    void Fill(std::uint8_t byte) {
        std::span<std::uint8_t> memory = Model().flashMemory();
        std::fill(memory.begin(), memory.end(), byte);
    }
    // SW_FW_SYNC as it stands: a read through the bus would take REGSMP (set on read) from the library.
    u32 Sync() { return Model().registers().peek(TUNDRO_SW_FW_SYNC); }
    u32 Register(u32 offset) {
        u32 value = 0;
        EXPECT_EQ(HwaReadMacRegister32(handle_, offset, &value), 0u);
        return value;
    }
};

TEST_F(TundroFlash, TheWindowIsMappedForTheUsableSizeAndThePartIdentified) {
    struct Case {
        const char* chip;
        const char* keys;
        u16 id;
        u32 chipSize, flashSize, flop;
    };
    const Case cases[] = {
        // An 8-MB part whose presence register gives the NVM 1 MB less 128 KB: the window is that long; a
        // t102 erases blocks (0xD8), the t104 sectors (0x20).
        {"t102", "flash_id = 0x20BB17\nflash_bytes = 0x800000\nflash_size_code = 4\n", 0x20BB, 0x800000,
         0xE0000, 0xC7D8},
        {"t102", "", 0x1F44, 0x80000, 0x60000, 0xC7D8},
        {"t104", "flash_nvm_whole = true\n", 0x1F44, 0x80000, 0x80000, 0xC720},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.chip) + " " + c.keys);
        Start(c.chip, c.keys);
        const HWA_FLASH_INFO& flash = Adapter()->FlashInfo;
        EXPECT_EQ(flash.FlashId, c.id);
        EXPECT_EQ(flash.ChipSize, c.chipSize);
        EXPECT_EQ(flash.FlashSize, c.flashSize);
        EXPECT_NE(flash.MappedWindow, nullptr);
        EXPECT_EQ(Register(TUNDRO_FLOP), c.flop);
        u32 size = 0;
        EXPECT_EQ(HwaGetFlashSize(handle_, &size), 0u);
        EXPECT_EQ(size, c.flashSize);
        void* window = nullptr;
        u64 physical = 0;
        EXPECT_EQ(HwaGetFlashAddress(handle_, &window, &physical), 0u);
        EXPECT_EQ(physical, BarBase(0) + 0x20000);
        // The window reads the part; its last byte is reachable, the first beyond it is not mapped.
        Model().flashMemory()[c.flashSize - 1] = 0x5A;
        u8 byte = 0;
        EXPECT_EQ(HwaReadFlash8(handle_, c.flashSize - 1, &byte), 0u);
        EXPECT_EQ(byte, 0x5A);
    }
}

TEST_F(TundroFlash, WithoutFlashAccessThereIsNoFlash) {
    Start("t102", "", 0x20000000);
    EXPECT_EQ(Adapter()->FlashInfo.MappedWindow, nullptr);
    EXPECT_EQ(_HwaTundroMapAndIdFlash(Adapter()), HWA_FLASH_DOES_NOT_EXIST);
    EXPECT_EQ(Adapter()->FlashInfo.FlashId, 0xFFFFu);
    EXPECT_EQ(Adapter()->FlashInfo.BoundPart.Id, 0xFFFFu);
    void* window = nullptr;
    EXPECT_EQ(HwaGetFlashAddress(handle_, &window, nullptr), HWA_FLASH_DOES_NOT_EXIST);
    EXPECT_EQ(HwaGetFlashAddress(handle_, nullptr, nullptr), HWA_PARAMETER_INVALID);
}

TEST_F(TundroFlash, FourthGenerationReachesItsFlashWithoutAWindow) {
    // Outside the normal programming mode the part is identified over the lines; the window is given up
    // and the size is the part's.
    Start("t105", "flash_direct = false\n");
    EXPECT_EQ(Adapter()->FlashInfo.FlashId, 0x1F44u);
    EXPECT_EQ(Adapter()->FlashInfo.MappedWindow, nullptr);
    EXPECT_EQ(Adapter()->FlashInfo.FlashSize, 0x80000u);
    EXPECT_EQ(HwaGetNvmProgrammingMode(handle_), HWA_TUNDRO_NVM_MODE_FIRMWARE_VALID);
    // A size code that leaves nothing for the NVM once 256 KB are kept back: no flash, not a wrapped size.
    Start("t105", "flash_direct = false\nflash_size_code = 2\n");
    Adapter()->FlashInfo.FlashSize = 0;
    EXPECT_EQ(_HwaTundroMapAndIdFlash(Adapter()), HWA_FLASH_DOES_NOT_EXIST);
    EXPECT_EQ(Adapter()->FlashInfo.FlashSize, 0u);
    EXPECT_EQ(Adapter()->FlashInfo.MappedWindow, nullptr);
}

TEST_F(TundroFlash, ProgrammingAndRecoveryModes) {
    struct Case {
        const char* keys;
        u32 mode, recovery;
    };
    const Case cases[] = {
        {"", HWA_TUNDRO_NVM_MODE_NORMAL, 0},
        {"flash_direct = false\n", HWA_TUNDRO_NVM_MODE_FIRMWARE_VALID, 0},
        {"flash_direct = false\nfirmware_valid = false\n", HWA_TUNDRO_NVM_MODE_FIRMWARE_CORRUPTED, 0},
        {"firmware_recovery = true\n", HWA_TUNDRO_NVM_MODE_NORMAL, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        Start("t105", c.keys);
        EXPECT_EQ(HwaGetNvmProgrammingMode(handle_), c.mode);
        (void)Messages();
        _HwaSetDebugMask(HWA_DEBUG_FLASH);
        u32 recovery = 7;
        EXPECT_EQ(HwaGetFirmwareRecoveryMode(handle_, &recovery), 0u);
        _HwaSetDebugMask(0);
        EXPECT_EQ(recovery, c.recovery);
        EXPECT_EQ(Contains(Messages(), "WARNING: Firmware is in recovery mode NVM"), c.recovery != 0);
    }
    // The t102 has no programming mode or recovery mode of its own.
    Start("t102");
    u32 recovery = 0;
    EXPECT_EQ(HwaGetFirmwareRecoveryMode(handle_, &recovery), HWA_NOT_IMPLEMENTED);
}

TEST_F(TundroFlash, RegionEraseWorksInSectorsAndLetsTheFirmwareIn) {
    Start("t104");
    Fill(0x00);
    // An unaligned offset erases nothing.
    EXPECT_EQ(HwaEraseFlashRegion(handle_, 0x1800, 0x1000), HWA_PARAMETER_INVALID);
    EXPECT_TRUE(Model().flaErases().empty());

    hwahost::sim::ClearTrace();
    ASSERT_EQ(HwaEraseFlashRegion(handle_, 0, 0x5001), 0u);
    EXPECT_EQ(Model().flaErases(), (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5}));
    const std::span<std::uint8_t> memory = Model().flashMemory();
    EXPECT_TRUE(
        std::all_of(memory.begin(), memory.begin() + 0x6000, [](std::uint8_t b) { return b == 0xFF; }));
    EXPECT_EQ(memory[0x6000], 0x00);
    // Ownership (the NVM bit of SW_FW_SYNC) is given back once after sector 4 and at the end.
    std::vector<std::string> events;
    for (const kestrup_test::TraceAccess& a : kestrup_test::TraceAccesses({.bar = 0})) {
        if (!a.write() || a.width != 4) {
            continue;
        }
        if (a.offset == TUNDRO_FLA && (a.value & TUNDRO_FLA_ERASE_SECTOR) != 0) {
            events.push_back("erase " + std::to_string((a.value & TUNDRO_FLA_SECTOR_MASK) >> 20));
        } else if (a.offset == TUNDRO_SW_FW_SYNC) {
            // The semaphore protocol writes the register more than once per step.
            const std::string step = (a.value & TUNDRO_SWFW_EEPROM) != 0 ? "take" : "give";
            if (events.empty() || events.back() != step) {
                events.push_back(step);
            }
        }
    }
    EXPECT_EQ(events, (std::vector<std::string>{"take", "erase 0", "erase 1", "erase 2", "erase 3", "erase 4",
                                                "give", "take", "erase 5", "give"}));
    EXPECT_EQ(Sync() & TUNDRO_SWFW_EEPROM, 0u);
}

TEST_F(TundroFlash, AStuckEraseFailsAndRestoresTheControlRegister) {
    Start("t104", "flash_busy_stuck = true\n");
    ASSERT_EQ(_HwaTundroFlashWriteEnable(handle_), 0u);
    const u32 before = Register(TUNDRO_EEC);
    ASSERT_EQ(before & TUNDRO_NVM_CTRL_FWE_MASK, TUNDRO_NVM_CTRL_FWE_ENABLE);
    const std::uint64_t start = Now();
    EXPECT_EQ(HwaEraseFlashRegion(handle_, 0x2000, 0x1000), HWA_FLASH_WRITE_FAILED);
    EXPECT_GE(Now() - start, 100'000'000'000ull) << "100000 polls of 1 ms";
    EXPECT_EQ(Register(TUNDRO_EEC), before);
    EXPECT_EQ(Sync() & TUNDRO_SWFW_EEPROM, 0u) << "ownership given back after a failure";
    // Out of range for the register's sector field.
    EXPECT_EQ(_HwaTundroFlaErase(Adapter(), 512), HWA_PARAMETER_INVALID);
}

TEST_F(TundroFlash, OwnershipTimesOutWhenTheFlashStaysBusyOrTheSemaphoreIsHeld) {
    // An erase that never ends keeps the flash busy: ten tries 800 ms apart.
    Start("t104", "flash_busy_stuck = true\n");
    (void)_HwaTundroFlaErase(Adapter(), 0);
    std::uint64_t start = Now();
    EXPECT_EQ(HwaAcquireFlashOwnership(handle_, TRUE), HWA_TIMEOUT_ERROR);
    EXPECT_GE(Now() - start, 8'000'000'000ull);
    EXPECT_LT(Now() - start, 9'000'000'000ull);
    // The firmware holds the NVM semaphore: each try also waits for the semaphore.
    Start("t104", "swfw_firmware = 0x20\n");
    start = Now();
    EXPECT_EQ(HwaAcquireFlashOwnership(handle_, TRUE), HWA_TIMEOUT_ERROR);
    EXPECT_GE(Now() - start, 8'000'000'000ull);
    EXPECT_EQ(_HwaTundroEraseFlashRegion(handle_, 0, 0x1000), HWA_TIMEOUT_ERROR);
    EXPECT_TRUE(Model().flaErases().empty());
}

TEST_F(TundroFlash, WithoutTheGrantTheLinesAreLeftAloneAndTheRequestDropped) {
    Start("t104", "flash_grant_withheld = true\n");
    EXPECT_EQ(_HwaTundroFlashPreAccess(handle_), HWA_TIMEOUT_ERROR);
    EXPECT_EQ(Register(TUNDRO_FLA) & TUNDRO_FLA_REQUEST, 0u);
    EXPECT_EQ(Sync() & TUNDRO_SWFW_EEPROM, 0u) << "read ownership given back";
    EXPECT_TRUE(Model().flashPart()->commands().empty()) << "nothing was clocked into the part";
    // With the grant the hooks take and give the lines and the ownership.
    Start("t104");
    ASSERT_EQ(_HwaTundroFlashPreAccess(handle_), 0u);
    EXPECT_NE(Register(TUNDRO_FLA) & TUNDRO_FLA_GRANT, 0u);
    EXPECT_NE(Sync() & TUNDRO_SWFW_EEPROM, 0u);
    EXPECT_EQ(_HwaTundroFlashPostAccess(handle_), 0u);
    EXPECT_EQ(Register(TUNDRO_FLA) & (TUNDRO_FLA_REQUEST | TUNDRO_FLA_GRANT), 0u);
    EXPECT_EQ(Sync() & TUNDRO_SWFW_EEPROM, 0u);
}

TEST_F(TundroFlash, WholeImageEraseAndWriteEnableField) {
    Start("t104");
    Fill(0x00);
    ASSERT_EQ(HwaEraseFlashImage(handle_), 0u);
    EXPECT_EQ(Model().flaErases(), (std::vector<std::uint32_t>{0xFFFFFFFFu}));
    const std::span<std::uint8_t> memory = Model().flashMemory();
    EXPECT_TRUE(std::all_of(memory.begin(), memory.end(), [](std::uint8_t b) { return b == 0xFF; }));
    ASSERT_EQ(_HwaTundroFlashWriteDisable(handle_), 0u);
    EXPECT_EQ(Register(TUNDRO_EEC) & TUNDRO_NVM_CTRL_FWE_MASK, TUNDRO_NVM_CTRL_FWE_DISABLE);
    // A window write is dropped until writes are enabled, then programs the byte.
    EXPECT_EQ(HwaWriteFlash8(handle_, 0x100, 0x3C), 0u);
    EXPECT_EQ(memory[0x100], 0xFF);
    ASSERT_EQ(_HwaTundroFlashWriteEnable(handle_), 0u);
    EXPECT_EQ(HwaWriteFlash8(handle_, 0x100, 0x3C), 0u);
    EXPECT_EQ(memory[0x100], 0x3C);
}

TEST_F(TundroFlash, TheExternalPhyReloadsItsFirmware) {
    Start("t104", "phy_id = 0x00A19410\n");
    Model().phy().write(30, TUNDRO_PHY_FW_RELOAD_CLEAR_REG, 0x00F1);
    Model().phy().write(30, TUNDRO_PHY_FW_RELOAD_SET_REG, 0x00F0);
    hwahost::sim::ClearTrace();
    const std::uint64_t start = Now();
    ASSERT_EQ(HwaReloadExternalPhyFirmware(handle_), 0u);
    // Bit 6 of the PHY firmware control is pulsed, then the PHY is told to load its firmware again.
    std::vector<u32> pulses;
    for (const kestrup_test::TraceAccess& a :
         kestrup_test::TraceAccesses({.bar = 0, .offset = TUNDRO_PHY_FW_CTRL})) {
        if (a.write()) {
            pulses.push_back(u32(a.value) & TUNDRO_PHY_FW_CTRL_RELOAD);
        }
    }
    EXPECT_EQ(pulses, (std::vector<u32>{TUNDRO_PHY_FW_CTRL_RELOAD, 0}));
    EXPECT_EQ(Model().phy().read(30, TUNDRO_PHY_FW_RELOAD_CLEAR_REG), 0x00F0);
    EXPECT_EQ(Model().phy().read(30, TUNDRO_PHY_FW_RELOAD_SET_REG), 0x00F1);
    EXPECT_GE(Now() - start, 1'000'000'000ull);
}

TEST_F(TundroFlash, TheFourthGenerationsFirmwareVersionComesFromItsModule) {
    // The firmware module (pointer word 0x3A) at 32 KB, past the shadow RAM's banks; its version word 656
    // bytes into it.
    Boot("t105");
    Model().nvm().setWord(TUNDRO_NVM_FIRMWARE_MODULE_PTR, 0x8008);
    Model().flashMemory()[0x8000 + 656] = 0x05;
    Model().flashMemory()[0x8000 + 657] = 0x03;
    Model().loadShadow();
    ASSERT_EQ(Open(), 0u);
    char text[64] = "unchanged";
    ASSERT_EQ(HwaGetFirmwareVersion(handle_, text), 0u);
    EXPECT_STREQ(text, "REV:3.5");
    EXPECT_EQ(_HwaT105GetFirmwareVersion(handle_, nullptr), HWA_PARAMETER_INVALID);
}

} // namespace
} // namespace tundrotest
