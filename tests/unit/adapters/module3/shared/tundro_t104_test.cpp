// The third-generation shared code on the model: the shadow-RAM checksum and its copy into flash, the
// software/firmware semaphore with the register semaphore, the reset, LED blinking and the thermal
// sensor.
#include <gtest/gtest.h>

#include "../tundro_fixture.h"
#include "module3/shared/tundro_api.h"
#include "module3/shared/tundro_regs.h"
#include "module3/shared/tundro_t104.h"

namespace {

using tundrotest::TundroTest;

// Drives the driver's shared code against a simulated t104 adapter and compares return codes with
// the model's registers, flash image and write trace. Each test calls Start to boot and open the
// adapter before it uses Hw(), and may call it again with other keys, which gives a fresh model
// with its counters back at zero. The NVM exists twice: the shared code works on the shadow RAM,
// while nvmWord shows the flash behind it, so a change reaches the flash only through an explicit
// copy.
class TundroT104 : public TundroTest {
  protected:
    void Start(const std::string& keys = "", unsigned function = 0,
               std::optional<u8> revision = std::nullopt) {
        Boot("t104", keys, function, std::nullopt, revision);
        ASSERT_EQ(Open(), 0u);
    }
    // Words of the NVM image, seen by the shadow RAM as after a power-on.
    void SetNvm(std::initializer_list<std::pair<u16, u16>> words) {
        for (auto [word, value] : words) {
            Model().nvm().setWord(word, value);
        }
        // setWord changes only the NVM image. Without this reload the code under test would go on
        // reading the old shadow RAM.
        Model().loadShadow();
    }
    // Clears words 0 to 0x3F, so a pointer left by the previous case cannot add its section to the
    // next sum.
    void ZeroHeader() {
        for (u16 w = 0; w < 0x40; w++) {
            Model().nvm().setWord(w, 0);
        }
        Model().loadShadow();
    }
    u32 Peek(u32 offset) { return Model().registers().peek(offset); }
};

TEST_F(TundroT104, ChecksumFollowsOnlyValidSections) {
    Start("eeprom_words = 1024\n");
    ASSERT_EQ(tundro_init_eeprom_params(Hw()), 0);
    EXPECT_EQ(Hw()->eeprom.word_size, 1024u) << "from the EEC size code";
    EXPECT_EQ(Hw()->eeprom.type, u32(tundro_flash));
    EXPECT_EQ(Hw()->mac.max_msix_vectors, 64u) << "from the MSI-X control word";
    struct Case {
        const char* what;
        // The length goes to word 0x100, so it matters only to cases that point there; the section
        // at 1020 has its own fixed length of 4.
        u16 pointerWord, pointer, length;
        u16 added; // what the section adds to the sum
    };
    // With 1024 words, pointer 1024 is already outside, and 1020 + 4 = 1024 touches the end, so
    // that section is skipped too. The skipped sections hold nonzero words, so following one by
    // mistake would change the sum.
    const Case cases[] = {
        {"a section of two words", 0x07, 0x100, 2, 0x0003}, {"word 4 is never followed", 0x04, 0x100, 2, 0},
        {"word 5 is never followed", 0x05, 0x100, 2, 0},    {"a pointer of 0xFFFF", 0x07, 0xFFFF, 2, 0},
        {"a pointer at the end", 0x07, 1024, 2, 0},         {"a length of 0", 0x07, 0x100, 0, 0},
        {"a length of 0xFFFF", 0x07, 0x100, 0xFFFF, 0},     {"a section reaching the end", 0x07, 1020, 4, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZeroHeader();
        SetNvm({{c.pointerWord, c.pointer}, {0x100, c.length}, {0x101, 1}, {0x102, 2}, {1020, 4}, {1021, 9}});
        // The pointer word is itself a header word and counts even when its section is skipped,
        // 0xFFFF included.
        const u16 header =
            c.pointerWord == 0x04 || c.pointerWord == 0x05 || c.pointer != 0xFFFF ? c.pointer : 0xFFFF;
        // The sum wraps at 16 bits. For the first case it is 0xBABA - 0x100 - 3 = 0xB9B7: the
        // section adds its words 1 and 2, but not its length word.
        EXPECT_EQ(tundro_calc_eeprom_checksum_t104(Hw()), s32(u16(0xBABA - header - c.added)));
    }
    ZeroHeader();
    EXPECT_EQ(tundro_calc_eeprom_checksum_t104(Hw()), 0xBABA) << "all zero";
}

TEST_F(TundroT104, UpdateCopiesTheShadowRamIntoFlash) {
    struct Case {
        u8 revision;
        unsigned copies;
    };
    for (const Case& c : {Case{1, 1}, Case{0, 2}}) {
        SCOPED_TRACE(int(c.revision));
        Start("", 0, c.revision);
        ASSERT_EQ(tundro_write_eeprom(Hw(), 0x30, 0x1234), 0);
        EXPECT_EQ(Model().nvmWord(0x30), 0x0000u) << "the shadow RAM alone";
        u16 word = 0;
        ASSERT_EQ(tundro_read_eeprom(Hw(), 0x30, &word), 0);
        EXPECT_EQ(word, 0x1234u);
        // Word 0x30 lies in the summed header, so changing it makes the stored checksum stale
        // until the update below. The checksum pointer may be NULL.
        EXPECT_EQ(tundro_validate_eeprom_checksum(Hw(), NULL), TUNDRO_ERR_EEPROM_CHECKSUM);
        ASSERT_EQ(tundro_update_eeprom_checksum(Hw()), 0);
        EXPECT_EQ(Model().nvmWord(0x30), 0x1234u);
        EXPECT_EQ(Model().flashUpdates(), c.copies) << "a second copy on revision 0 once bank 1 is valid";
        u16 checksum = 0;
        EXPECT_EQ(tundro_validate_eeprom_checksum(Hw(), &checksum), 0);
        EXPECT_EQ(checksum, Model().nvmWord(0x3F));
        EXPECT_EQ(Peek(TUNDRO_SW_FW_SYNC) & (TUNDRO_SWFW_EEPROM | TUNDRO_SWFW_REGSMP), 0u)
            << "all given back";
    }
    // Revision 0 whose copy leaves the second bank's valid bit (EEC bit 25) clear: the first bank is
    // still the valid one, so exactly one copy is made, and it holds the shadow RAM.
    Start("flash_update_keeps_bank = true\n", 0, 0);
    ASSERT_EQ(tundro_write_eeprom(Hw(), 0x31, 7), 0);
    // Calls the flash copy directly, without the checksum update, so the count shows this
    // routine's own copies.
    ASSERT_EQ(tundro_update_flash_t104(Hw()), 0);
    EXPECT_EQ(Model().flashUpdates(), 1u) << "exactly one copy";
    EXPECT_EQ(Peek(TUNDRO_EEC) & (1u << 25), 0u) << "the first bank stays valid";
    EXPECT_EQ(Model().nvmWord(0x31), 7u) << "the copy reached the flash";
    // A flash that never reports done.
    Start("flash_update_stuck = true\n");
    _HwaSetDebugMask(HWA_DEBUG_SHARED_CODE);
    (void)Messages();
    EXPECT_EQ(tundro_update_eeprom_checksum(Hw()), TUNDRO_ERR_EEPROM);
    EXPECT_TRUE(Contains(Messages(), "Flash update status polling timed out"));
    // The model counts finished copies only, so an update that times out leaves the count at zero.
    EXPECT_EQ(Model().flashUpdates(), 0u);
}

TEST_F(TundroT104, SemaphoreBitsAndHolders) {
    struct Bits {
        u32 mask, software, firmware, hardware;
    };
    // The firmware bit is the software bit shifted left by 5 for the low masks (0x1 gives 0x20)
    // but by 2 for 0x800 and 0x1000. Mask 0x400 has no firmware bit, only 0x1 has a hardware bit,
    // and 0x40000000 maps to none.
    for (const Bits& b : {Bits{0x1, 0x1, 0x20, 0x10}, Bits{0x2, 0x2, 0x40, 0}, Bits{0x8, 0x8, 0x100, 0},
                          Bits{0x400, 0x400, 0, 0}, Bits{0x800, 0x800, 0x2000, 0},
                          Bits{0x1000, 0x1000, 0x4000, 0}, Bits{0x40000000, 0, 0, 0}}) {
        EXPECT_EQ(tundro_swfw_software_bits(b.mask), b.software) << b.mask;
        EXPECT_EQ(tundro_swfw_firmware_bits(b.mask), b.firmware) << b.mask;
        EXPECT_EQ(tundro_swfw_hardware_bits(b.mask), b.hardware) << b.mask;
    }

    // The firmware keeps the NVM: the caller is told, the firmware keeps its bit.
    Start("swfw_firmware = 0x20\n");
    ASSERT_EQ(Peek(TUNDRO_SW_FW_SYNC), 0x20u);
    EXPECT_EQ(tundro_acquire_swfw_semaphore(Hw(), TUNDRO_SWFW_EEPROM), TUNDRO_ERR_SWFW_SYNC);
    // Bit 31 is left out of the comparison while the semaphore is in use; the check after the
    // release compares the whole register.
    EXPECT_EQ(Peek(TUNDRO_SW_FW_SYNC) & 0x7FFFFFFFu, 0x20u);
    EXPECT_EQ(tundro_acquire_swfw_semaphore(Hw(), TUNDRO_SWFW_PHY0), 0) << "other resources are free";
    // 0x22 is the firmware's 0x20 plus the software bit 0x2 just taken for PHY0.
    EXPECT_EQ(Peek(TUNDRO_SW_FW_SYNC) & 0x7FFFFFFFu, 0x22u);
    tundro_release_swfw_semaphore(Hw(), TUNDRO_SWFW_PHY0);
    EXPECT_EQ(Peek(TUNDRO_SW_FW_SYNC), 0x20u) << "released, REGSMP given back";

    // Another software agent left the I2C bit: this attempt fails and breaks the lock.
    Start("swfw_other_port = 0x801\n");
    // The request covers both stale bits, 0x1 and 0x800. Unlike the firmware's bit above, they are
    // cleared on failure, so the same request succeeds the second time.
    EXPECT_EQ(tundro_acquire_swfw_semaphore(Hw(), TUNDRO_SWFW_EEPROM | 0x800), TUNDRO_ERR_SWFW_SYNC);
    EXPECT_EQ(Peek(TUNDRO_SW_FW_SYNC), 0u);
    EXPECT_EQ(tundro_acquire_swfw_semaphore(Hw(), TUNDRO_SWFW_EEPROM | 0x800), 0);

    // A register semaphore another driver never gives back.
    Start("smbi_stuck = true\n");
    Hw()->mac.reg_5010_writable = false;
    EXPECT_EQ(tundro_acquire_swfw_semaphore(Hw(), TUNDRO_SWFW_EEPROM), TUNDRO_ERR_SWFW_SYNC);
    u16 word = 0;
    // The read takes the semaphore itself and passes its failure on.
    EXPECT_EQ(tundro_read_eeprom(Hw(), 0, &word), TUNDRO_ERR_SWFW_SYNC);
    Hw()->mac.reg_5010_writable = true;
    EXPECT_EQ(tundro_read_eeprom(Hw(), 0, &word), 0) << "no SMBI step with register 0x5010 writable";
}

// A checksum run whose first read fails says so under the operation's own name.
TEST_F(TundroT104, AnUnreadableNvmIsReportedByTheChecksumOperation) {
    // With the firmware holding the NVM, the first read of either operation fails, and both return
    // that status rather than a checksum error.
    Start("swfw_firmware = 0x20\n");
    _HwaSetDebugMask(HWA_DEBUG_SHARED_CODE);
    (void)Messages();
    EXPECT_EQ(tundro_validate_eeprom_checksum(Hw(), NULL), TUNDRO_ERR_SWFW_SYNC);
    EXPECT_EQ(tundro_update_eeprom_checksum(Hw()), TUNDRO_ERR_SWFW_SYNC);
    const std::vector<std::string> lines = Messages();
    EXPECT_TRUE(Contains(lines, "tundro_validate_eeprom_checksum_t104: EEPROM read failed"));
    EXPECT_TRUE(Contains(lines, "tundro_update_eeprom_checksum_t104: EEPROM read failed"));
}

TEST_F(TundroT104, ResetRunsTwiceWhenAsked) {
    Start();
    Hw()->mac.flags |= TUNDRO_FLAGS_DOUBLE_RESET_REQUIRED;
    // Drops the writes made while booting, so only this reset's writes to the control register are
    // counted.
    hwahost::sim::ClearTrace();
    EXPECT_EQ(tundro_reset_hw(Hw()), 0);
    unsigned resets = 0;
    for (u32 value : kestrup_test::RegisterWritesTo(TUNDRO_CTRL)) {
        resets += (value & TUNDRO_CTRL_RST) != 0 ? 1 : 0;
    }
    EXPECT_EQ(resets, 2u);
    EXPECT_EQ(Hw()->mac.flags & TUNDRO_FLAGS_DOUBLE_RESET_REQUIRED, 0u);
    EXPECT_EQ(Peek(TUNDRO_RXPB(0)), 0x60000u);
    EXPECT_EQ(Hw()->mac.perm_addr[0], 0x02u) << "the station address from the NVM";
    EXPECT_TRUE(Hw()->mac.thermal_sensor_enabled);
    hwahost::sim::ClearTrace();
    // The first reset cleared the request flag, so this one sets the reset bit just once.
    EXPECT_EQ(tundro_reset_hw(Hw()), 0);
    resets = 0;
    for (u32 value : kestrup_test::RegisterWritesTo(TUNDRO_CTRL)) {
        resets += (value & TUNDRO_CTRL_RST) != 0 ? 1 : 0;
    }
    EXPECT_EQ(resets, 1u);
}

TEST_F(TundroT104, ThermalSensorGates) {
    Start("phy_id = 0x1540240\nphy_temperature = 61\n");
    // Opening the adapter does not enable the sensor; the reset does, so the same call succeeds
    // after it.
    EXPECT_EQ(tundro_get_thermal_sensor_data(Hw()), TUNDRO_ERR_NOT_SUPPORTED) << "not enabled before reset";
    ASSERT_EQ(tundro_reset_hw(Hw()), 0);
    ASSERT_EQ(tundro_get_thermal_sensor_data(Hw()), 0);
    EXPECT_EQ(Hw()->mac.thermal[0].temp, 61u);
    ASSERT_EQ(tundro_init_thermal_sensor_thresh(Hw()), 0);
    EXPECT_EQ(Hw()->mac.thermal[0].location, 1u);
    EXPECT_EQ(Hw()->mac.thermal[0].caution_thresh, 110u);
    EXPECT_EQ(Hw()->mac.thermal[0].max_op_thresh, 120u);

    Start("thermal_sensor = false\n");
    ASSERT_EQ(tundro_reset_hw(Hw()), 0);
    EXPECT_EQ(tundro_get_thermal_sensor_data(Hw()), TUNDRO_ERR_NOT_SUPPORTED);
    Start("", 1);
    // Set by hand because no reset ran here. Otherwise the enable check could answer first and
    // hide the different status for the second port.
    Hw()->mac.thermal_sensor_enabled = true;
    EXPECT_EQ(tundro_get_thermal_sensor_data(Hw()), TUNDRO_NOT_IMPLEMENTED) << "the second port";
}

TEST_F(TundroT104, LedBlinkForcesTheLinkWhileDown) {
    Start();
    // LED 4 is refused; the index must be below 4, as each LED has one byte of the 32-bit LEDCTL.
    EXPECT_EQ(tundro_blink_led_start(Hw(), 4), TUNDRO_ERR_PARAM);
    ASSERT_EQ(tundro_blink_led_start(Hw(), 2), 0);
    // LED 2 uses bits 16 to 23, and blinking sets the top bit of that byte, 0x80. Stopping leaves
    // 0x04 there instead.
    EXPECT_EQ(Peek(TUNDRO_LEDCTL) & 0xFF0000u, 0x800000u);
    // With the link down, starting the blink also sets these MACC bits to force the link. The stop
    // must clear them again.
    EXPECT_EQ(Peek(TUNDRO_MACC) & 0x70001u, 0x70001u);
    ASSERT_EQ(tundro_blink_led_stop(Hw(), 2), 0);
    EXPECT_EQ(Peek(TUNDRO_LEDCTL) & 0xFF0000u, 0x040000u);
    EXPECT_EQ(Peek(TUNDRO_MACC) & 0x70001u, 0u);
    EXPECT_EQ(Hw()->mac.ops.setup_link != NULL, true);
    // Start offers no choice of device, so the limited board is booted directly.
    Boot("t104", "", 0, TUNDRO_DEV_ID_T104_5);
    ASSERT_EQ(Open(), 0u);
    EXPECT_EQ(tundro_setup_link(Hw(), TUNDRO_LINK_SPEED_1GB_FULL, false), TUNDRO_NOT_IMPLEMENTED)
        << "no link set-up on the limited platform";
}

} // namespace
