// The 10-gigabit controllers' device model.
#include "xgbe/xgbe.h"

#include "common/nvm_image.h"
#include "xgbe/xgbe_nvm_checksum.h"

#include <algorithm>
#include <memory>
#include <string>

namespace hwasim::xgbe {

namespace {

constexpr std::uint16_t kVendor = 0x6E2B;
// The register file is as large as the bigger of the two register BARs, whatever the chip.
// registerSpace() gives the part that a chip decodes as registers, and BAR 0 offsets past it go to
// the flash window.
constexpr std::uint32_t kRegisterFileBytes = 0x40000;
constexpr std::uint64_t kSmallRegisterBar = 0x20000;
constexpr std::uint64_t kLargeRegisterBar = 0x40000;
constexpr std::uint64_t kMsixBarBytes = 0x4000;
constexpr std::uint64_t kIoBarBytes = 32;
constexpr std::uint64_t kFlashBarBytes = 0x10000;

// Registers.
constexpr std::uint32_t kCtrl = 0x00000;
constexpr std::uint32_t kStatus = 0x00008;
constexpr std::uint32_t kCtrlExt = 0x00018;
constexpr std::uint32_t kEerd = 0x10014;
constexpr std::uint32_t kFlashPresenceT102 = 0x110F4;
constexpr std::uint32_t kFlashPresenceT105 = 0x11048;
constexpr std::uint32_t kEec = 0x10010;
constexpr std::uint32_t kSwsm = 0x10140;
constexpr std::uint32_t kSwFwSync = 0x10160;
constexpr std::uint32_t kMsca = 0x0425C;
constexpr std::uint32_t kMsrwd = 0x04260;
constexpr std::uint32_t kMngControl = 0x042D0;
constexpr std::uint32_t kMscaBusy = 0x40000000u;
constexpr std::uint32_t kRal0 = 0x05400;
constexpr std::uint32_t kRah0 = 0x05404;

// EEC: bit 0 clock, 1 chip select, 2 data in, 3 data out, 6 request, 7 grant, 8 present, 10 16-bit
// addressing, 14:11 log2(words) - 6.
constexpr std::uint32_t kEecClock = 1u << 0;
constexpr std::uint32_t kEecSelect = 1u << 1;
constexpr std::uint32_t kEecDataIn = 1u << 2;
constexpr std::uint32_t kEecDataOut = 1u << 3;
constexpr std::uint32_t kEecRequest = 1u << 6;
constexpr std::uint32_t kEecGrant = 1u << 7;
constexpr std::uint32_t kEecPresent = 1u << 8;
constexpr std::uint32_t kEecWide = 1u << 10;
constexpr Field kEecSize{11, 4};
// Bits 5:4: the flash write-enable field (10b: the flash window programs what is written).
constexpr std::uint32_t kEecFlashWriteField = 0x30u;
// The bits of EEC that keep what software writes. The register rows make the rest read-only, and
// eecRead() works out grant, present, size and data out afresh at each read, so no stale copy of
// them is left in the register file.
constexpr std::uint32_t kEecWritable =
    kEecClock | kEecSelect | kEecDataIn | kEecFlashWriteField | kEecRequest;
constexpr std::uint32_t kSwsmSmbi = 1u << 0;
constexpr std::uint32_t kSwsmSwesmbi = 1u << 1;
constexpr std::uint32_t kRahValid = 1u << 31;
// A completion time that never comes.
constexpr std::uint64_t kNever = ~std::uint64_t{0};

// The LAN core block pointers (port 0, port 1) and the checksum rule of a new image.
constexpr unsigned kLanCorePointer = 0x09;
// Word offsets. MakeImage() starts each block with a length word and puts the three address words
// behind it, so port 0 takes words 0x50 to 0x53 and port 1 takes words 0x58 to 0x5B.
constexpr std::uint16_t kLanCoreBlock[2] = {0x0050, 0x0058};

constexpr Field kCtrlLinkReset = Bit(3);
constexpr Field kCtrlDeviceReset = Bit(26);
// A Field is given as lowest bit and width: {2, 2} is bits 3:2, so function 1 shows as 0x4 in
// STATUS.
constexpr Field kStatusLanId{2, 2};
constexpr Field kCtrlMasterDisable = Bit(2);
constexpr Field kStatusMasterEnabled = Bit(19);
constexpr Field kStatusOverTemperature = Bit(20);
// Configuration words the family reads at fixed places: device status (bit 5 transactions pending),
// link status (width in bits 9:4, speed in bits 3:0).
constexpr std::uint16_t kCfgDeviceStatus = 0xAA;
constexpr std::uint16_t kCfgLinkStatus = 0xB2;
constexpr std::uint16_t kTransactionsPending = 0x20;
// Width 8 in bits 9:4 and speed code 2 in bits 3:0: 8 << 4 | 2 is 0x82.
constexpr std::uint16_t kLinkX8At5Gt = 0x0082;
constexpr std::uint16_t kCfgMsixControlT101 = 0x62;
constexpr std::uint16_t kCfgMsixControl = 0x72;
// Device control 2 at the family's fixed place: the completion timeout (bits 3:0) and its disable (4).
constexpr std::uint16_t kCfgDeviceControl2 = 0xC8;
constexpr std::uint32_t kDeviceControl2Writable = 0x001F;
constexpr Field kEerdStart = Bit(0);
constexpr Field kEerdDone = Bit(1);
constexpr Field kEerdAddress{2, 14};
constexpr Field kEerdData{16, 16};
// Flash presence: the size code (`flash_size_code`) of each register's layout and the bit that gives the
// whole size to the NVM (`flash_nvm_whole`).
constexpr Field kFlashSizeT102{8, 3};
constexpr Field kFlashSizeT105{6, 3};
constexpr std::uint32_t kFlashWholeT102 = 1u << 13;
constexpr std::uint32_t kFlashWholeT105 = 1u << 2;

// The configuration window: dwords 38 (address, enable bit 31) and 39 (data).
constexpr std::uint16_t kWindowAddress = 38 * 4;
// In bytes the address register sits at 0x98 and the data register at 0x9C.
constexpr std::uint16_t kWindowData = 39 * 4;
constexpr std::uint32_t kWindowEnable = 0x80000000u;

// The chip key's words, in the order of Chip.
constexpr std::string_view kChipWords =
    "t101|t102|t104|t105|t106_x|t106_a|t102_vf|t104_vf|t105_vf|t106_x_vf|t106_a_vf";

// Identity and BAR layout of one chip. Two of the flags decide more than their own subject: ioBar
// is also how eecRead() tells a physical function from a virtual one, and flashBar shifts the
// numbers of the BARs that come after it.
struct ChipInfo {
    std::uint16_t device; // the id a function of the chip has unless the description gives one
    bool largeRegisters;  // BAR 0 of 256 KiB
    bool flashBar;        // the flash window is BAR 1, the MSI-X table BAR 2
    bool ioBar;
    bool t102Presence; // flash presence at 0x110F4
    bool t105Presence; // flash presence at 0x11048
    bool shadowRam;    // the NVM words are a shadow RAM that answers EERD at once (t104 on)
};

// Indexed by the numeric value of Chip, so the rows, the enum and kChipWords have to keep the same
// order; a chip added to one needs its entry at the same place in the others. The virtual
// functions have large registers but no flash window, I/O BAR or flash presence register.
constexpr ChipInfo kChips[] = {
    {0xC9A0, false, true, true, false, false, false},  // t101
    {0xC9AE, false, false, true, true, false, false},  // t102
    {0xC9C3, false, false, true, true, false, true},   // t104
    {0xC9C9, true, false, true, false, true, true},    // t105
    {0xC9CE, true, false, true, false, true, true},    // t106_x
    {0xB2EF, true, false, true, false, true, true},    // t106_a
    {0xC9A5, true, false, false, false, false, false}, // t102 virtual function
    {0xC9B5, true, false, false, false, false, true},  // t104 virtual function
    {0xC9C5, true, false, false, false, false, true},  // t105 virtual function
    {0xB2ED, true, false, false, false, false, true},  // t106_x virtual function
    {0xB2FD, true, false, false, false, false, true},  // t106_a virtual function
};

// The index is not checked. It holds because the chip comes from the choice setting, whose words
// match the rows one for one, or from VfOf() on a chip that has virtual functions.
const ChipInfo& InfoOf(Chip chip) {
    return kChips[static_cast<unsigned>(chip)];
}

// The PFs that carry SR-IOV, and the chip of their VFs.
bool HasVfs(Chip chip) {
    // Of the physical chips the t101 is the one left out. describeSriov() relies on this test
    // before it calls VfOf().
    return chip == Chip::T102 || chip == Chip::T104 || chip == Chip::T105 || chip == Chip::T106X ||
           chip == Chip::T106A;
}

// A register offset the model can make stuck: a whole register, dword-aligned.
std::string DwordAligned(const XgbeSettings&, const SettingValue& v) {
    return v.integer % 4 == 0 ? "" : "not a multiple of 4";
}

// The chips a key of the firmware's flash commands, and one of the SFP+ retimer's, act on.
bool HasFirmwareFlash(Chip chip) {
    return chip == Chip::T105 || chip == Chip::T106X || chip == Chip::T106A;
}

bool HasRetimer(Chip chip) {
    return chip == Chip::T106X;
}

// The chip key's word for a chip ("t104").
std::string ChipWord(Chip chip) {
    const std::string_view words = kChipWords;
    // Start is moved past one separator per step: for the t104, whose value is 2, it goes from 0
    // to 5 and then to 10, where the word begins.
    std::size_t start = 0;
    for (unsigned i = 0; i < static_cast<unsigned>(chip); ++i)
        start = words.find('|', start) + 1;
    const std::size_t end = words.find('|', start);
    // The last word has no separator behind it, so npos stands for the rest of the string.
    return std::string(words.substr(start, end == std::string_view::npos ? words.npos : end - start));
}

// The virtual chips follow the physical ones in the same order, beginning with the t102, so a
// fixed distance leads from one to the other: the t105 is 3, the distance is 6 - 1, and 8 is the
// t105_vf. This holds for the chips HasVfs() accepts; the t101 has no virtual counterpart.
Chip VfOf(Chip chip) {
    return static_cast<Chip>(static_cast<unsigned>(chip) + static_cast<unsigned>(Chip::T102Vf) -
                             static_cast<unsigned>(Chip::T102));
}

// Each row ties a key to a field of XgbeSettings. Choice defaults count from 0, so chip 1 is the
// t102. Some values mean "none" by lying outside the useful range: nvm_write_fail_word 0x10000 is
// one past the last 16-bit word number, and nvm_stuck_word uses -1 because 0 is a word that can be
// named. The stretch key is given in microseconds and lands in a nanosecond field through its
// scale of 1000.
constexpr Setting<XgbeSettings> kXgbeSettings[] = {
    {.key = "chip",
     .type = SettingType::Choice,
     .store = Into<&XgbeSettings::chip>,
     .def = 1,
     .choices = kChipWords,
     .help = "the controller: its device id, BARs and registers"},
    {.key = "flash",
     .type = SettingType::Boolean,
     .store = Into<&XgbeSettings::flash>,
     .def = true,
     .help = "a flash part is fitted (the flash presence registers report it)"},
    {.key = "csr_window_dead",
     .type = SettingType::Boolean,
     .store = Into<&XgbeSettings::deadWindow>,
     .def = false,
     .help = "the configuration window's data dword reads all ones and drops writes"},
    {.key = "registers_dead",
     .type = SettingType::Boolean,
     .store = Into<&XgbeSettings::deadRegisters>,
     .def = false,
     .help = "BAR 0 reads all ones and drops writes (the configuration window and the I/O BAR still answer)"},
    {.key = "image",
     .type = SettingType::Choice,
     .store = Into<&XgbeSettings::image>,
     .def = 0,
     .choices = "valid|blank|bad_checksum",
     .help = "a new NVM image: the default layout with a right checksum, all erased, or the default layout "
             "with a wrong checksum"},
    {.key = "smbi_stuck",
     .type = SettingType::Boolean,
     .store = Into<&XgbeSettings::smbiStuck>,
     .def = false,
     .help = "the software semaphore's SMBI bit always reads set"},
    {.key = "swesmbi_stuck",
     .type = SettingType::Boolean,
     .store = Into<&XgbeSettings::swesmbiStuck>,
     .def = false,
     .help = "the software semaphore's SWESMBI bit never reads set"},
    {.key = "reg_5010_read_only",
     .type = SettingType::Boolean,
     .store = Into<&XgbeSettings::reg5010ReadOnly>,
     .def = false,
     .help = "register 0x5010 drops every write (the t104's opening then finds it not writable)"},
    {.key = "swfw_firmware",
     .store = Into<&XgbeSettings::fwSwfw>,
     .def = 0,
     .min = 0,
     .max = 0xFFFFFFFF,
     .hex = true,
     .help = "SW_FW_SYNC bits the firmware holds from every reset on and never releases itself"},
    {.key = "swfw_other_port",
     .store = Into<&XgbeSettings::otherSwfw>,
     .def = 0,
     .min = 0,
     .max = 0xFFFFFFFF,
     .hex = true,
     .help = "SW_FW_SYNC bits the other port's software holds after a reset (it never gives them back)"},
    {.key = "master_stuck",
     .type = SettingType::Boolean,
     .store = Into<&XgbeSettings::masterStuck>,
     .def = false,
     .help = "STATUS bit 19 (master requests enabled) stays set after a master disable"},
    {.key = "transactions_pending",
     .type = SettingType::Boolean,
     .store = Into<&XgbeSettings::pending>,
     .def = false,
     .help = "configuration word 0xAA reads bit 5 set (transactions pending) for good"},
    {.key = "eeprom_grant_withheld",
     .type = SettingType::Boolean,
     .store = Into<&XgbeSettings::grantWithheld>,
     .def = false,
     .help = "the EEPROM access request is never granted"},
    {.key = "eec_from_word0",
     .type = SettingType::Boolean,
     .store = Into<&XgbeSettings::eecFromWord0>,
     .def = false,
     .help = "t101, t102: EEC's present bit and size field come from NVM word 0 as it was at the last reset "
             "(bits 7:6 01 mark it valid, bits 11:8 the size code); an erased or unmarked word 0 shows no "
             "EEPROM"},
    {.key = "hi_disabled",
     .type = SettingType::Boolean,
     .store = Into<&XgbeSettings::hiDisabled>,
     .def = false,
     .help = "the host interface's enable bit (HICR bit 0) reads clear"},
    {.key = "hi_status",
     .store = Into<&XgbeSettings::hiStatus>,
     .def = 1,
     .min = 0,
     .max = 0xFF,
     .hex = true,
     .help = "the status byte the firmware answers every command with (1 is success)"},
    {.key = "hi_no_status_valid",
     .type = SettingType::Boolean,
     .store = Into<&XgbeSettings::hiNoStatusValid>,
     .def = false,
     .help = "the firmware finishes a command without setting status valid (HICR bit 2)"},
    {.key = "hi_stuck",
     .type = SettingType::Boolean,
     .store = Into<&XgbeSettings::hiStuck>,
     .def = false,
     .help = "the firmware never clears the command-pending bit (HICR bit 1)"},
    {.key = "phy_id",
     .store = Into<&XgbeSettings::phyId>,
     .def = 0,
     .min = 0,
     .max = 0xFFFFFFFF,
     .hex = true,
     .help = "the id of the PHY on the MDIO bus (registers (1, 2) and (1, 3)); 0: no PHY answers"},
    {.key = "phy_address",
     .store = Into<&XgbeSettings::phyAddress>,
     .def = 0,
     .min = 0,
     .max = 31,
     .help = "the PHY's MDIO address"},
    {.key = "phy_ext_ability",
     .store = Into<&XgbeSettings::phyExtAbility>,
     .def = 0x24,
     .min = 0,
     .max = 0xFFFF,
     .hex = true,
     .help = "the PHY's PMA/PMD extended ability register (1, 11): bit 2 10GBASE-T, bit 5 1000BASE-T"},
    {.key = "phy_reset_stuck",
     .type = SettingType::Boolean,
     .store = Into<&XgbeSettings::phyResetStuck>,
     .def = false,
     .help = "the PHY's reset bit (4, 0) bit 15 never clears and a t110 PHY never reports the reset done"},
    {.key = "ctrl_reset_reads",
     .store = Into<&XgbeSettings::ctrlResetReads>,
     .def = 1,
     .min = 0,
     .max = 1000,
     .help = "CTRL reads that still show the link reset bit (3) after it was written"},
    {.key = "ctrl_reset_stuck",
     .type = SettingType::Boolean,
     .store = Into<&XgbeSettings::ctrlResetStuck>,
     .def = false,
     .help = "CTRL's link reset bit (3) never clears"},
    {.key = "fuse_low",
     .store = Into<&XgbeSettings::fuseLow>,
     .def = 0,
     .min = 0,
     .max = 0xFFFFFFFF,
     .hex = true,
     .help = "the chip-id fuses' low register (0x16004 on the t101, 0x1603C on the others)"},
    {.key = "fuse_high",
     .store = Into<&XgbeSettings::fuseHigh>,
     .def = 0,
     .min = 0,
     .max = 0xFFFFFFFF,
     .hex = true,
     .help = "the chip-id fuses' high register (0x16008 on the t101, 0x16040 on the others)"},
    {.key = "flash_update_stuck",
     .type = SettingType::Boolean,
     .store = Into<&XgbeSettings::flashUpdateStuck>,
     .def = false,
     .help = "t104 on: the shadow RAM is never copied into the NVM: EEC bit 26 (done) stays clear and the "
             "firmware's copy command fails"},
    {.key = "nvm_write_fail_word",
     .store = Into<&XgbeSettings::nvmWriteFailWord>,
     .def = 0x10000,
     .min = 0,
     .max = 0x10000,
     .help = "t104 on: word writes to the shadow RAM from this word on fail: the EEWR engine drops them and "
             "never reports done, the firmware's write command answers status 4 (65536: none)"},
    {.key = "phy_temperature",
     .store = Into<&XgbeSettings::phyTemperature>,
     .def = 45,
     .min = 0,
     .max = 255,
     .help = "degrees Celsius the copper PHY's thermal register (30, 0xC820) reports in its high byte"},
    {.key = "thermal_sensor",
     .type = SettingType::Boolean,
     .store = Into<&XgbeSettings::thermalSensor>,
     .def = true,
     .help = "t104 on: FWSM bit 0, the firmware lets the thermal sensor be read"},
    {.key = "phy_token_held",
     .type = SettingType::Boolean,
     .store = Into<&XgbeSettings::phyTokenHeld>,
     .def = false,
     .help = "another agent holds the firmware's PHY token for good (command 0x0A answers 0x80)"},
    {.key = "ocfab_busy_stuck",
     .type = SettingType::Boolean,
     .store = Into<&XgbeSettings::ocfabBusyStuck>,
     .def = false,
     .help = "the side band's control register (0x11144) stays busy (bit 31)"},
    {.key = "ocfab_error",
     .store = Into<&XgbeSettings::ocfabError>,
     .def = 0,
     .min = 0,
     .max = 0xFF,
     .hex = true,
     .help = "every side-band access ends with the error bits (19:18) and this code in bits 27:20 (0: none)"},
    {.key = "mdio_never_completes",
     .type = SettingType::Boolean,
     .store = Into<&XgbeSettings::mdioNeverCompletes>,
     .def = false,
     .help = "an MDI command stays busy (MSCA bit 30) and never reaches the PHY"},
    {.key = "over_temperature",
     .type = SettingType::Boolean,
     .store = Into<&XgbeSettings::overTemperature>,
     .def = false,
     .help = "the chip runs too hot: STATUS bit 20 reads set"},
    {.key = "ext_phy",
     .type = SettingType::Choice,
     .store = Into<&XgbeSettings::extPhy>,
     .def = 0,
     .choices = "none|aquantia|cortina",
     .help = "an external PHY with NVM of its own on the MDIO bus: none, a copper PHY with an SPI flash "
             "behind its NVR interface, or a PHY with an EEPROM behind its registers"},
    {.key = "ext_phy_address",
     .store = Into<&XgbeSettings::extPhyAddress>,
     .def = 1,
     .min = 0,
     .max = 31,
     .help = "the external PHY's MDIO address"},
    {.key = "ext_phy_i2c_address",
     .store = Into<&XgbeSettings::extPhyI2cAddress>,
     .def = 0xBE,
     .min = 0,
     .max = 0xFE,
     .hex = true,
     .help = "the I2C device address of the PHY with an EEPROM (bit 0 is ignored)"},
    {.key = "ext_phy_flash_id",
     .store = Into<&XgbeSettings::extPhyFlashId>,
     .def = 0xEF4015,
     .min = 0,
     .max = 0xFFFFFF,
     .hex = true,
     .help = "the JEDEC id (manufacturer, type, capacity) of the copper PHY's flash; manufacturer 0x1F is "
             "a DataFlash part"},
    {.key = "ext_phy_dataflash_binary",
     .type = SettingType::Boolean,
     .store = Into<&XgbeSettings::extPhyDataFlashBinary>,
     .def = false,
     .help = "a DataFlash part behind the copper PHY has 512-byte pages from power-on (else 528 until "
             "the page-size command and a power cycle)"},
    {.key = "module",
     .type = SettingType::Choice,
     .store = Into<&XgbeSettings::module>,
     .def = 0,
     .choices = common::SfpModule::kKinds,
     .help = "the SFP+ or QSFP+ module in the cage (its identification bytes), or none"},
    {.key = "module_oui",
     .store = Into<&XgbeSettings::moduleOui>,
     .def = 0x006A9D,
     .min = 0,
     .max = 0xFFFFFF,
     .hex = true,
     .help = "the module's vendor OUI"},
    {.key = "module_refuses",
     .type = SettingType::Boolean,
     .store = Into<&XgbeSettings::moduleRefuses>,
     .def = false,
     .help = "the module acknowledges no I2C address"},
    {.key = "i2c_stretch_us",
     .store = Into<&XgbeSettings::i2cStretchNs>,
     .def = 0,
     .min = 0,
     .max = 1000,
     .scale = 1000,
     .help = "how long a device holds the I2C clock low after each acknowledge"},
    {.key = "ets_sensor",
     .type = SettingType::Boolean,
     .store = Into<&XgbeSettings::etsSensor>,
     .def = false,
     .help = "an external thermal sensor chip answers on the I2C bus at 0xF8"},
    {.key = "ets_temperature",
     .store = Into<&XgbeSettings::etsTemperature>,
     .def = 40,
     .min = 0,
     .max = 255,
     .help = "the degrees each of the thermal sensor chip's four sensors measures"},
    {.key = "i2c_clock_held",
     .type = SettingType::Boolean,
     .store = Into<&XgbeSettings::i2cClockHeld>,
     .def = false,
     .help = "a device holds the I2C clock low for good"},
    {.key = "cage",
     .type = SettingType::Boolean,
     .store = Into<&XgbeSettings::cage>,
     .def = false,
     .help = "the port's cage reports a module on an SDP pin (bit 2 up to the t105, bit 0 on the t106_x "
             "and t106_a)"},
    {.key = "module_bus_shared",
     .type = SettingType::Boolean,
     .store = Into<&XgbeSettings::moduleBusShared>,
     .def = false,
     .help = "the board's ports share the module bus: SDP0 requests it and SDP1 reads the grant"},
    {.key = "i2c_grant_withheld",
     .type = SettingType::Boolean,
     .store = Into<&XgbeSettings::i2cGrantWithheld>,
     .def = false,
     .help = "the shared module bus is never granted (SDP1 stays low while SDP0 requests it)"},
    {.key = "partner_pause",
     .type = SettingType::Choice,
     .store = Into<&XgbeSettings::partnerPause>,
     .def = 3,
     .choices = "none|symmetric|asymmetric|both",
     .help = "the pause abilities the link partner advertises (the copper PHY's partner ability (7, 0x13))"},
    {.key = "completion_timeout_in_config",
     .type = SettingType::Boolean,
     .store = Into<&XgbeSettings::completionTimeoutInConfig>,
     .def = false,
     .help = "t101: bit 18 of 0x11000 reads set, the PCIe completion timeout is set in configuration space"},
    {.key = "stuck_register",
     .store = Into<&XgbeSettings::stuckRegister>,
     .def = 0,
     .min = 0,
     .max = 0x3FFFC,
     .expected = "expected a multiple of 4 from 0 to 262140",
     .check = DwordAligned,
     .help = "a ring base, packet-buffer or other register the diagnostics register test checks whose "
             "`stuck_bits` always read 0 (0: none)"},
    {.key = "stuck_bits",
     .store = Into<&XgbeSettings::stuckBits>,
     .def = 0,
     .min = 0,
     .max = 0xFFFFFFFF,
     .help = "the bits of `stuck_register` that always read 0"},
    {.key = "eec_present_late_reads",
     .store = Into<&XgbeSettings::eecPresentLateReads>,
     .def = 0,
     .min = 0,
     .max = 1000,
     .help = "EEC bit 8 (EEPROM present) reads clear on this many EEC reads after each EERD read of NVM word "
             "0, as while the other port autoloads the EEPROM"},
    {.key = "nvm_stuck_word",
     .store = Into<&XgbeSettings::nvmStuckWord>,
     .def = -1,
     .min = -1,
     .max = 0xFFFF,
     .help = "t104 on: a shadow-RAM word that keeps its value: an EEWR write to it reports done and changes "
             "nothing (-1: none)"},
    {.key = "phy_pma_low_power",
     .type = SettingType::Boolean,
     .store = Into<&XgbeSettings::phyPmaLowPower>,
     .def = false,
     .help = "the MDIO PHY powers up with its PMA in low power (1.0 bit 11 set; a PHY XS reset keeps it, "
             "software clears it): its PCS and system loops return no frames while it is set"},
};

// The limits of the family as a whole. describe() narrows the word count for chips with a shadow
// RAM, whose words have to fit one flash bank, and replaces the default there too.
constexpr common::NvmProfile kXgbeNvm = {
    .defaultWords = 16384,
    .minWords = 64,
    .maxWords = 32768,
    .wordsDocType = "integer 64-32768, a power of two (t104: up to 2048, t105 on: up to 8192)",
    .wordsDocDefault = "`16384` (t104: `2048`, t105 on: `8192`)",
    .wordsHelp =
        "NVM size in words; from the t104 on the shadow RAM's words, at most one flash bank (the NVM "
        "image is then the flash, `flash_bytes`)",
    .writeHelp = "program cycle time",
};

// From the t104 on the shadow RAM fills one bank of the flash at most: 4 KB, 16 KB from the t105 on.
std::size_t ShadowBankWords(Chip chip) {
    // Counted in words: 0x800 is 2048 words or 4 KB, and 0x2000 is 8192 words or 16 KB. The answer
    // has a meaning for chips with a shadow RAM, and describe() checks for that first.
    return chip == Chip::T104 ? 0x800 : 0x2000;
}

// The first words of a new image: word 0 is marked valid (bits 7:6 01), the PCIe general configuration
// pointer (word 6) names a section at word 0x40 (erased); the LAN core pointers (words 9 and 10) name
// blocks of three words with the ports' station addresses; the checksum word makes the sum 0xBABA. On the
// t101 and t102 word 0 is the EEPROM's control word and also holds the part's size code (bits 11:8, the
// part holds 1 << (code + 6) words), as a programmed board's does. From the t104 on the words are flash
// bank 0, whose word 0 marks the bank valid; the rest of the flash is erased.
constexpr std::uint16_t kPcieGeneralPointer = 0x0040;
std::uint16_t ControlWord0(std::size_t words, bool banked) {
    // A flash bank carries the signature alone; the size code belongs to a serial EEPROM.
    if (banked)
        return kBankSignatureValid;
    unsigned code = 0;
    // Looks for the smallest code whose part holds the image: 16384 words give code 8, since 1 <<
    // (8 + 6) is 16384. Taking the field from all ones yields its largest value, so the code
    // cannot outgrow its bits.
    while (code < kWord0SizeCode.get(~0u) && (std::size_t(1) << (code + kWord0SizeCodeBase)) < words)
        ++code;
    return std::uint16_t(kBankSignatureValid | kWord0SizeCode.of(code));
}

using common::SetImageWord;

// Fills a new image in place; the order matters because the checksum covers the words written
// before it. A blank image is left just as it was handed in. The banked flag decides the form of
// word 0, and gen4 selects the checksum rule.
void MakeImage(std::span<std::uint8_t> image, XgbeImage kind, bool banked, bool gen4) {
    if (kind == XgbeImage::Blank)
        return;
    // These 0x80 bytes are words 0 to 0x3F. The section the PCIe pointer names starts at word
    // 0x40, right behind them, and so keeps its erased content. The second bound stops the loop at
    // the end of a shorter image.
    for (std::size_t i = 0; i < 0x80 && i < image.size(); ++i)
        image[i] = 0;
    SetImageWord(image, 0, ControlWord0(image.size() / 2, banked));
    SetImageWord(image, 6, kPcieGeneralPointer);
    for (unsigned port = 0; port < 2; ++port) {
        const std::uint16_t block = kLanCoreBlock[port];
        SetImageWord(image, kLanCorePointer + port, block);
        // The length word counts the words behind it and not itself.
        SetImageWord(image, block, 3);
        std::uint8_t mac[6];
        std::memcpy(mac, kXgbeDefaultMac, 6);
        // The port number replaces the last byte, so the two ports get different addresses from
        // one default.
        mac[5] = std::uint8_t(port);
        // Two address bytes go into a word, the earlier one in the low half: 0x02 and 0x1A make
        // 0x1A02. nvmStationAddress() takes the words apart in the same order, so a change here
        // needs one there.
        for (unsigned k = 0; k < 3; ++k)
            SetImageWord(image, block + 1u + k, std::uint16_t(mac[2 * k] | mac[2 * k + 1] << 8));
    }
    std::uint16_t checksum = NvmChecksumWord(image, gen4);
    // Adding 1 makes the stored word differ from the right one in every case; 0xFFFF wraps to 0.
    if (kind == XgbeImage::BadChecksum)
        checksum = std::uint16_t(checksum + 1);
    SetImageWord(image, kNvmChecksumWord, checksum);
}

} // namespace

std::span<const Register<XgbeModel>> XgbeModel::registerRows() {
    // Static, because the span returned below refers to the array after the call has ended. EEC
    // and SWSM have a second row for the t106_a's offset with the same hooks, which ask
    // atChipPlace() whether the offset belongs to the chip in use and otherwise leave the value
    // alone.
    static constexpr Register<XgbeModel> kRows[] = {
        {.name = "CTRL", .offset = kCtrl, .onRead = &XgbeModel::ctrlRead, .onWrite = &XgbeModel::ctrlWritten},
        {.name = "FUSE_T101", .offset = 0x16004, .readOnly = ~0u, .onRead = &XgbeModel::fuseRead, .count = 2},
        {.name = "FUSE", .offset = 0x1603C, .readOnly = ~0u, .onRead = &XgbeModel::fuseRead, .count = 2},
        {.name = "STATUS", .offset = kStatus, .readOnly = ~0u, .onRead = &XgbeModel::statusRead},
        {.name = "CTRL_EXT", .offset = kCtrlExt},
        {.name = "EERD", .offset = kEerd, .onRead = &XgbeModel::eerdRead, .onWrite = &XgbeModel::eerdWritten},
        {.name = "EEC",
         .offset = kEec,
         .readOnly = ~kEecWritable,
         .onRead = &XgbeModel::eecRead,
         .onWrite = &XgbeModel::eecWritten},
        {.name = "EEWR", .offset = 0x10018, .reset = 0x2, .onWrite = &XgbeModel::eewrWritten},
        {.name = "EEC_T106_A",
         .offset = 0x15FF8,
         .readOnly = ~kEecWritable,
         .onRead = &XgbeModel::eecRead,
         .onWrite = &XgbeModel::eecWritten},
        {.name = "SWSM", .offset = kSwsm, .onRead = &XgbeModel::swsmRead, .onWrite = &XgbeModel::swsmWritten},
        {.name = "REG_5010", .offset = 0x5010, .onWrite = &XgbeModel::reg5010Written},
        {.name = "SWSM_T106_A",
         .offset = 0x15F70,
         .onRead = &XgbeModel::swsmRead,
         .onWrite = &XgbeModel::swsmWritten},
        {.name = "SW_FW_SYNC",
         .offset = kSwFwSync,
         .onRead = &XgbeModel::swfwRead,
         .resetFrom = &XgbeModel::swfwReset},
        {.name = "SW_FW_SYNC_T106_A",
         .offset = 0x15F78,
         .onRead = &XgbeModel::swfwRead,
         .resetFrom = &XgbeModel::swfwReset},
        {.name = "FWSM", .offset = 0x10148, .resetFrom = &XgbeModel::fwsmReset},
        {.name = "FWSM_T106_A", .offset = 0x15F74, .resetFrom = &XgbeModel::fwsmReset},
        // Statistics counters clear when read.
        // 0x3F70 between them is the receive buffer's ECC control (xgbe_diag_hw.cpp).
        {.name = "STATS_3F00", .offset = 0x3F00, .clearOnRead = true, .count = 28},
        {.name = "STATS_3F74", .offset = 0x3F74, .clearOnRead = true, .count = 27},
        {.name = "STATS_4000", .offset = 0x4000, .clearOnRead = true, .count = 76},
        {.name = "STATS_4140", .offset = 0x4140, .clearOnRead = true, .count = 16},
        {.name = "STATS_41A4", .offset = 0x41A4, .clearOnRead = true, .count = 2},
        {.name = "QPRC", .offset = 0x1030, .clearOnRead = true, .count = 16, .stride = 0x40},
        {.name = "QPRC_1034", .offset = 0x1034, .clearOnRead = true, .count = 16, .stride = 0x40},
        {.name = "QPRC_1038", .offset = 0x1038, .clearOnRead = true, .count = 16, .stride = 0x40},
        {.name = "QPTC", .offset = 0x6030, .clearOnRead = true, .count = 16, .stride = 0x40},
        {.name = "QPTC_6034", .offset = 0x6034, .clearOnRead = true, .count = 16, .stride = 0x40},
        {.name = "QBTC", .offset = 0x8700, .clearOnRead = true, .count = 32},
        {.name = "HI_WINDOW", .offset = 0x15800, .count = 448},
        {.name = "OCFAB_CTRL", .offset = 0x11144, .onWrite = &XgbeModel::ocfabControlWritten},
        {.name = "OCFAB_DATA", .offset = 0x11148, .onWrite = &XgbeModel::ocfabDataWritten},
        {.name = "MDD_REPORT_TX", .offset = 0x8130, .writeOneToClear = ~0u, .count = 4},
        {.name = "MDD_REPORT_RX", .offset = 0x2FB0, .writeOneToClear = ~0u, .count = 4},
        {.name = "HICR",
         .offset = 0x15F00,
         .onWrite = &XgbeModel::hicrWritten,
         .resetFrom = &XgbeModel::hicrReset},
        {.name = "MSCA", .offset = kMsca, .onRead = &XgbeModel::mscaRead, .onWrite = &XgbeModel::mscaWritten},
        {.name = "MSRWD", .offset = kMsrwd},
        {.name = "MNG_CONTROL", .offset = kMngControl},
        {.name = "RAL0", .offset = kRal0, .resetFrom = &XgbeModel::ralReset},
        {.name = "RAH0", .offset = kRah0, .resetFrom = &XgbeModel::rahReset},
        {.name = "FLASH_PRESENCE",
         .offset = kFlashPresenceT102,
         .readOnly = ~0u,
         .onRead = &XgbeModel::flashPresenceT102Read},
        {.name = "FLASH_PRESENCE_T105",
         .offset = kFlashPresenceT105,
         .readOnly = ~0u,
         .onRead = &XgbeModel::flashPresenceT105Read},
    };
    return kRows;
}

// Puts the rows of the whole family into one register file. The chip is not known yet, since the
// settings arrive in describe(), so a row that suits some chips only has to sort that out in its
// hooks. The rows of dma_ and sriov_ are added with those objects, because their hooks are members
// of those classes.
XgbeModel::XgbeModel() : regs_(kRegisterFileBytes) {
    regs_.add(*this, registerRows());
    regs_.add(*this, i2cRegisterRows());
    regs_.add(*this, filterRegisterRows());
    regs_.add(*this, fcRegisterRows());
    regs_.add(*this, gen1RegisterRows());
    regs_.add(*this, t106PhyRegisterRows());
    regs_.add(*this, linkRegisterRows());
    regs_.add(*this, timesyncRegisterRows());
    regs_.add(*this, flashRegisterRows());
    regs_.add(*this, rssRegisterRows());
    regs_.add(*this, tagRegisterRows());
    regs_.add(dma_, XgbeDma::registerRows());
    regs_.add(sriov_, XgbeSriov::registerRows());
    regs_.add(*this, stsrRegisterRows());
    regs_.add(*this, ipsecRegisterRows());
    regs_.add(*this, diagRegisterRows());
    regs_.add(*this, diagHwRegisterRows());
    regs_.add(*this, interruptRegisterRows());
}

// Turns the description's keys into settings and then into the function's ids, BARs and
// capabilities. The settings come first because the chip decides the device id, the BAR numbers,
// the NVM limit and the number of virtual functions. attach() later builds the hardware from what
// is stored here.
void XgbeModel::describe(FunctionSpec& spec, ModelParams& params) {
    ApplySettings(params, kXgbeSettings, settings_);
    ApplySettings(params, t106PhySettings(), settings_);
    ApplySettings(params, flashSettings(), settings_);
    ApplySettings(params, hicFlashSettings(), settings_);
    ApplySettings(params, hicSettings(), settings_);
    // Keys of another generation do nothing on this chip: said at attach, so that a board that counts on
    // one learns it does not apply.
    keysWithoutEffect_.clear();
    // Notes the keys of a table that start with the given prefix. The prefix lets one table serve
    // several chips: of the rows in t106PhySettings() just those that begin with "retimer" are
    // tied to the t106_x.
    auto note = [&](std::span<const Setting<XgbeSettings>> rows, bool applies, std::string_view prefix,
                    const char* chips) {
        for (const auto& row : rows)
            if (row.key.substr(0, prefix.size()) == prefix)
                keysWithoutEffect_.note(params, row.key, applies,
                                        "on a " + ChipWord(settings_.chip) + " (" + chips + " only)");
    };
    note(hicFlashSettings(), HasFirmwareFlash(settings_.chip), "", "t105, t106_x and t106_a");
    note(t106PhySettings(), HasRetimer(settings_.chip), "retimer", "t106_x");
    ApplySettings(params, offloadSettings(), settings_);
    ApplySettings(params, diagHwSettings(), settings_);
    ApplySettings(params, interruptSettings(), settings_);
    applyLinkSettings(params);
    ApplySettings(params, XgbeDma::settingRows(), dma_.knobs());
    ApplySettings(params, WireSettingRows(), dma_.wireSettings());
    applyBypassSettings(params);
    applyStsrSettings(params);
    applyIpsecSettings(params);
    applyDiagIovSettings(params);
    // The profile goes in before the keys are applied, so that this family's limits and default
    // are the ones in force.
    nvm_.knobs().profile = kXgbeNvm;
    nvm_.applySettings(params);
    if (hasShadowRam()) {
        const std::size_t most = ShadowBankWords(settings_.chip);
        // A description that gives no size gets a full bank: 2048 words on the t104 and 8192 from
        // the t105 on. A given size above that is reported as a failure rather than cut down, so
        // the description and the model cannot drift apart.
        if (!params.has("eeprom_words"))
            nvm_.knobs().words = most;
        else if (nvm_.knobs().words > most)
            params.fail("eeprom_words", "expected a power of two from 64 to " + std::to_string(most) +
                                            " on a " + ChipWord(settings_.chip) +
                                            " (the shadow RAM fills one flash bank)");
    }
    powerCut_.applySettings(params);
    refusals_.applySettings(params);
    const ChipInfo& info = InfoOf(settings_.chip);
    spec.vendor = kVendor;
    spec.device = info.device;
    spec.subsystemVendor = kVendor;
    spec.subsystem = 0x0001;
    spec.revision = 0x01;
    spec.classCode = 0x020000;
    spec.interruptPin = 1;
    spec.bars[0] = BarSpec{BarKind::Mem32, barZeroBytes(), 0, false};
    if (info.flashBar)
        spec.bars[1] = BarSpec{BarKind::Mem32, kFlashBarBytes, 0, false};
    // The number depends on the chip, so the BAR and both places in the capability below have to
    // come from msixBar().
    spec.bars[msixBar()] = BarSpec{BarKind::Mem32, kMsixBarBytes, 0, false};
    if (info.ioBar)
        spec.bars[ioBar()] = BarSpec{BarKind::Io, kIoBarBytes, 0, false};
    spec.caps.push_back(CapSpec::Of(CapSpec::Kind::PowerManagement));
    // The table starts at offset 0 and the pending bits at 0x2000 of the same BAR. At 16 bytes an
    // entry there is room for 512 vectors before the two would meet.
    CapSpec msix = CapSpec::Of(CapSpec::Kind::Msix);
    msix.msix =
        MsixCapSpec{unsigned(settings_.msixVectors), unsigned(msixBar()), 0, unsigned(msixBar()), 0x2000};
    spec.caps.push_back(msix);
    spec.caps.push_back(CapSpec::Of(CapSpec::Kind::Pcie));
    describeInterrupts(spec);
    describeSriov(spec, params);
}

// Documents the keys that describe() applies. The groups stored in settings_ appear as one "xgbe"
// table, so each is documented by itself and its rows are moved to the end of the first table. A
// group added to describe() needs its loop or its table here as well.
std::vector<SettingsDoc> XgbeModel::settingTables() const {
    std::vector<SettingsDoc> tables;
    tables.push_back(DocumentSettings("xgbe", kXgbeSettings));
    // The loop runs over a member of the returned object, which keeps that object alive until the
    // loop ends, so its rows can be moved out.
    for (SettingDoc& row : DocumentSettings("xgbe", t106PhySettings()).rows)
        tables.back().rows.push_back(std::move(row));
    for (SettingDoc& row : DocumentSettings("xgbe", flashSettings()).rows)
        tables.back().rows.push_back(std::move(row));
    for (SettingDoc& row : DocumentSettings("xgbe", hicFlashSettings()).rows)
        tables.back().rows.push_back(std::move(row));
    for (SettingDoc& row : DocumentSettings("xgbe", hicSettings()).rows)
        tables.back().rows.push_back(std::move(row));
    for (SettingDoc& row : DocumentSettings("xgbe", offloadSettings()).rows)
        tables.back().rows.push_back(std::move(row));
    for (SettingDoc& row : DocumentSettings("xgbe", diagHwSettings()).rows)
        tables.back().rows.push_back(std::move(row));
    for (SettingDoc& row : DocumentSettings("xgbe", interruptSettings()).rows)
        tables.back().rows.push_back(std::move(row));
    // The key "registers_dead" marks the place in the table for the NVM rows; renaming that key
    // means changing it here too.
    common::NvmBacking::InsertRows(tables.back(), "registers_dead", common::NvmBacking::Document(kXgbeNvm));
    tables.push_back(linkSettingsDoc());
    tables.push_back(DocumentSettings("xgbe-dma", XgbeDma::settingRows()));
    tables.push_back(DocumentSettings("xgbe-sriov", XgbeSriov::settingRows()));
    for (SettingDoc& row : DocumentSettings("xgbe-sriov", common::SriovFaultRows()).rows)
        tables.back().rows.push_back(std::move(row));
    tables.push_back(bypassSettingsDoc());
    tables.push_back(stsrSettingsDoc());
    tables.push_back(ipsecSettingsDoc());
    tables.push_back(diagIovSettingsDoc());
    tables.push_back(DocumentSettings("wire", WireSettingRows()));
    tables.push_back(common::PowerCut::Document());
    tables.push_back(common::Refusals::Document());
    return tables;
}

// The NVM: the ports' station addresses from the LAN core blocks, and the checksum word against the
// generation's rule; from the t104 on those of the bank a power-on loads.
std::string XgbeModel::describeNvm(std::string_view name, const PersistentStore& store) const {
    // Stores of other names get an empty text.
    if (name != "nvm")
        return {};
    std::span<const std::uint8_t> image(store.data(), store.size());
    std::string out;
    if (hasShadowRam()) {
        const common::NvmBanks banks{image, bankBytes()};
        // A negative result means that no bank carries the valid signature; the text says so and
        // the words of bank 0 are shown.
        const int valid = banks.marked(0, kBankSignatureMask, kBankSignatureValid);
        out = "  flash of " + std::to_string(image.size()) + " bytes, " +
              (valid < 0 ? std::string("no valid bank (bank 0 loads)")
                         : "bank " + std::to_string(valid) + " valid") +
              "\n";
        // The bank is cut to the words the shadow RAM holds, two bytes each: 2048 words are the
        // first 4096 bytes. From here on both kinds of chip share the same code.
        image = banks.bank(valid < 0 ? 0 : unsigned(valid)).first(nvm_.knobs().words * 2);
    }
    out += "  NVM of " + std::to_string(image.size() / 2) + " words";
    for (unsigned port = 0; port < 2; ++port) {
        const std::uint16_t block = common::ImageWord(image, kLanCorePointer + port);
        // A pointer of 0 or of the erased pattern names no block. The port is then left out, since
        // words taken from there would not be an address.
        if (block == 0 || block == common::kErasedNvmWord)
            continue;
        out += ", port " + std::to_string(port) + " MAC " +
               common::FormatMacBytes(common::MacOfWords(common::ImageWord(image, block + 1u),
                                                         common::ImageWord(image, block + 2u),
                                                         common::ImageWord(image, block + 3u)));
    }
    const std::uint16_t stored = common::ImageWord(image, kNvmChecksumWord);
    // Worked out afresh from the image by the function MakeImage() uses, so "good" means that the
    // stored word agrees with the rule of this chip's generation.
    const std::uint16_t want = NvmChecksumWord(image, usesFirmwareNvm());
    out += "\n  checksum word " + common::Hex16(stored) +
           (stored == want ? " (good)" : " (bad: want " + common::Hex16(want) + ")") + "\n";
    return out + common::DescribeWords(image, 0, 16);
}

// Builds the hardware in the order of its dependencies: context, NVM, the parts that take their
// start values from it, registers, and last the DMA and virtual-function blocks that work on those
// registers.
void XgbeModel::attach(FunctionContext& ctx) {
    // Comes first because the steps below and the register hooks look at it, for example for the
    // function number.
    ctx_ = &ctx;
    msix_.attach(ctx);
    attachInterrupts();
    // All 32 bits are writable, so windowTarget() finds the address and the enable bit as software
    // wrote them.
    ctx.config().setWritable(kWindowAddress, 4, 0xFFFFFFFF);
    ctx.config().setWritable(kWindowData, 4, 0xFFFFFFFF);
    ctx.config().setWritable(kCfgDeviceControl2, 2, kDeviceControl2Writable);
    keysWithoutEffect_.say(ctx);
    const std::size_t words = nvm_.knobs().words;
    nvm_.setPowerCut(powerCut_);
    // From the t104 on the NVM image is the flash part, the shadow RAM's banks at its start.
    const bool banked = hasShadowRam();
    // A banked chip stores the whole flash; the others store two bytes per word, so 16384 words
    // make 32768 bytes.
    const std::size_t bytes = banked ? std::size_t(settings_.flashBytes) : words * 2;
    nvm_.open(ctx, bytes,
              banked ? "a flash of " + std::to_string(bytes) + " bytes"
                     : "an NVM of " + std::to_string(words) + " words",
              [this, banked](std::span<std::uint8_t> image) {
                  MakeImage(image, settings_.image, banked, usesFirmwareNvm());
              });
    // Just the t101 and t102 get a serial part, which is why the code elsewhere tests nvm_.part()
    // before using it.
    if (hasSpiPart())
        nvm_.attachEeprom([this] { return now(); }).setRefusals(&refusals_);
    loadEepromSettings();
    makePhy();
    makeExternalPhy();
    // The NVM has to be open by now, and the shadow words have to be in place before the register
    // reset further down.
    loadShadow();
    makeI2c();
    makeRetimer();
    resetT106Phy(true);
    makeFlash(ctx);
    powerCut_.attach(ctx, "NVM");
    refusals_.attach(ctx);
    makeBypass();
    makeIpsec();
    makeFifos();
    resetDiagHw(true);
    // The reset hooks of RAL0 and RAH0 fetch the station address from the shadow words, so an
    // earlier reset would leave both registers at 0.
    regs_.reset();
    dma_.attach(ctx, regs_);
    watchNegotiation(); // the negotiation of power-on
    sriov_.attach(ctx, settings_.chip == Chip::T102);
    sriov_.setRefusals(&refusals_);
    // False stands for a power-on here, as it does in reset().
    sriov_.reset(false);
    dma_.setRxQueueSelector([this](std::span<const std::uint8_t> frame) { return receiveQueue(frame); });
}

// The PHY of the board: its id, its ability registers (a copper PHY of 10G, 1G and 100M) and, for a t110
// id, the global status whose bits 1:0 report a finished reset.
void XgbeModel::makePhy() {
    // The PHY object is replaced as a whole, so its reset values have to be set again after this
    // line and not before it.
    phy_ = common::MdioPhy(std::uint8_t(settings_.phyAddress), std::uint32_t(settings_.phyId));
    phy_.setResetStuck(settings_.phyResetStuck);
    phy_.setResetValue(1, 4, 0x0031);
    phy_.setResetValue(1, 11, std::uint16_t(settings_.phyExtAbility));
    // The copper PHY's thermal sensor: the temperature, then caution (110) and maximum (120) thresholds,
    // degrees in the high byte.
    phy_.setResetValue(30, 0xC820, std::uint16_t(settings_.phyTemperature << 8));
    // The thresholds have the same form as the temperature above: 110 becomes 0x6E00 and 120
    // becomes 0x7800.
    phy_.setResetValue(30, 0xC421, 110 << 8);
    phy_.setResetValue(30, 0xC423, 120 << 8);
    copperPhyAdvertisement();
    // The low four bits of a PHY id are its revision. They are masked off so that 0x01540243 still
    // matches 0x01540240. With phy_reset_stuck the register is left alone and a finished reset is
    // not reported.
    const std::uint32_t id = std::uint32_t(settings_.phyId) & ~0xFu;
    if ((id == 0x01540240u || id == 0x01540250u) && !settings_.phyResetStuck)
        phy_.setResetValue(1, 0xCC02, 0x0001);
    diagHwPhy();
    makeFcPhy();
    resetNlPhy();
    powerOnPhyPma();
}

// On the t101 the order is registers, flash, MSI-X, I/O, which puts the table in BAR 2. The other
// chips have no flash BAR, so the table and the I/O BAR each move down by one.
int XgbeModel::msixBar() const {
    return InfoOf(settings_.chip).flashBar ? 2 : 1;
}

int XgbeModel::ioBar() const {
    return InfoOf(settings_.chip).flashBar ? 3 : 2;
}

// The size of the register part of BAR 0. It has to be a power of two, because readRegister() and
// writeRegister() wrap offsets by masking with the size less one.
std::uint32_t XgbeModel::registerSpace() const {
    return std::uint32_t(InfoOf(settings_.chip).largeRegisters ? kLargeRegisterBar : kSmallRegisterBar);
}

// ---- BAR and window accesses ----------------------------------------------------------------------------

std::uint32_t XgbeModel::readRegister(std::uint64_t offset) {
    // The I/O BAR and the configuration window can name any 32-bit offset, so it is wrapped into
    // the register space and cut to a whole dword: with 128 KiB of registers 0x20013 becomes 0x10.
    const std::uint64_t at = offset & (registerSpace() - 1) & ~3ull;
    // Offsets that gen1Owns() claims use peek and poke in place of read and write. The BAR 0 path
    // makes the same distinction, and the two have to agree, or a register would behave
    // differently depending on how it was reached.
    if (gen1Owns(at, 4))
        return regs_.peek(std::uint32_t(at));
    return std::uint32_t(regs_.read(at, 4));
}

void XgbeModel::writeRegister(std::uint64_t offset, std::uint32_t value) {
    const std::uint64_t at = offset & (registerSpace() - 1) & ~3ull;
    if (gen1Owns(at, 4))
        regs_.poke(std::uint32_t(at), value);
    else
        regs_.write(at, 4, value);
    // Called after the value has been stored and for both kinds of register. write() does the same
    // for BAR 0, so the DMA block hears of a change whichever path brought it.
    dma_.sharedOffsetWritten(std::uint32_t(at));
}

std::uint64_t XgbeModel::read(const Access& a) {
    // The pattern of an unanswered read, as wide as the access: width 2 gives 0xFFFF. Width 8 is
    // handled apart because shifting a 64-bit value by 64 is undefined.
    const std::uint64_t ones = a.width >= 8 ? ~0ull : ((1ull << (8 * a.width)) - 1);
    // Tested before anything else, so that a function that is off the bus changes no state: no
    // read hook runs and no counter clears.
    if (refusals_.offBus())
        return ones;
    if (a.space == Space::Memory && msix_.covers(a.bar, a.offset, a.width))
        return msix_.read(a.bar, a.offset, a.width);
    // The I/O BAR is an index and data pair: after 0x8 is written to offset 0, a read of offset 4
    // returns STATUS. It goes through readRegister() and so does not depend on registers_dead.
    if (a.space == Space::Io) {
        if (a.offset == 0)
            return ioAddress_ & ones;
        if (a.offset == 4)
            return readRegister(ioAddress_) & ones;
        return ones;
    }
    if (a.bar == 0) {
        if (settings_.deadRegisters)
            return ones;
        // Behind the registers BAR 0 goes on as the flash window, and the offset is made relative
        // to its start: with 256 KiB of registers 0x40010 is window offset 0x10.
        if (a.offset >= registerSpace())
            return flashWindowRead(a.offset - registerSpace(), a.width);
        if (gen1Owns(a.offset, a.width))
            return regs_.peek(std::uint32_t(a.offset));
        return regs_.read(a.offset, a.width);
    }
    // The t101's flash window, BAR 1: the part's first bytes.
    if (a.space == Space::Memory && a.bar == 1 && InfoOf(settings_.chip).flashBar)
        return flashBarRead(a.offset, a.width);
    return ones;
}

void XgbeModel::write(const Access& a) {
    if (refusals_.offBus())
        return;
    if (a.space == Space::Memory && msix_.covers(a.bar, a.offset, a.width)) {
        msix_.write(a.bar, a.offset, a.width, a.value);
        return;
    }
    if (a.space == Space::Io) {
        if (a.offset == 0)
            ioAddress_ = std::uint32_t(a.value);
        else if (a.offset == 4)
            writeRegister(ioAddress_, std::uint32_t(a.value));
        return;
    }
    // With registers_dead neither this branch nor the next is taken, so the write ends without
    // effect on the registers or the flash window.
    if (a.bar == 0 && !settings_.deadRegisters && a.offset >= registerSpace()) {
        flashWindowWrite(a.offset - registerSpace(), a.width, a.value);
        return;
    }
    if (a.bar == 0 && !settings_.deadRegisters) {
        if (gen1Owns(a.offset, a.width))
            regs_.poke(std::uint32_t(a.offset), std::uint32_t(a.value));
        else
            regs_.write(a.offset, a.width, a.value);
        // An access may start inside a register, so the offset is cut to the dword that holds it.
        dma_.sharedOffsetWritten(std::uint32_t(a.offset) & ~3u);
    }
}

// Tells whether the configuration window is open and where it points. Only the enable bit is taken
// off here, and the wrapping and aligning are left to the register functions: 0x80000008 names
// STATUS at 0x8.
bool XgbeModel::windowTarget(std::uint32_t* offset) const {
    if (ctx_ == nullptr)
        return false;
    const std::uint32_t address = ctx_->config().raw32(kWindowAddress);
    if (!(address & kWindowEnable))
        return false;
    *offset = address & ~kWindowEnable;
    return true;
}

// Returns true when the model itself supplies the value, which happens for three fixed words and
// for the open window. The fixed words are answered at width 2; a wider read that covers one of
// them does not get the special value.
bool XgbeModel::configRead(std::uint16_t offset, std::uint8_t width, std::uint32_t* value) {
    if (width == 2 && offset == kCfgDeviceStatus) {
        *value = settings_.pending ? kTransactionsPending : 0;
        return true;
    }
    if (width == 2 && offset == kCfgLinkStatus) {
        *value = kLinkX8At5Gt;
        return true;
    }
    // The family reads the MSI-X message control at a fixed place of its own: the table size less one.
    if (width == 2 && offset == (settings_.chip == Chip::T101 ? kCfgMsixControlT101 : kCfgMsixControl)) {
        *value = std::uint32_t(settings_.msixVectors - 1);
        return true;
    }
    std::uint32_t target = 0;
    if (offset < kWindowData || offset >= kWindowData + 4 || !windowTarget(&target))
        return false;
    // The register is read as a whole even for a one-byte access, so a counter that clears on read
    // loses all 32 bits. A dead window does not reach the register at all.
    const std::uint32_t full = settings_.deadWindow ? 0xFFFFFFFFu : readRegister(target);
    // A one-byte read at 0x9E is shifted down by 16 and masked to 8 bits.
    const unsigned shift = 8 * (offset - kWindowData);
    *value = (full >> shift) & (width >= 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1);
    return true;
}

void XgbeModel::configWritten(std::uint16_t offset, std::uint8_t width, std::uint32_t,
                              std::uint32_t newValue) {
    // Runs before the window tests and so at each configuration write, since such a write can
    // enable MSI-X or lift its function mask and thereby let a held message go.
    msix_.deliverPending();
    std::uint32_t target = 0;
    // The register is written for a full dword at the data register alone; a narrower write is not
    // passed on.
    if (offset != kWindowData || width != 4 || settings_.deadWindow || !windowTarget(&target))
        return;
    writeRegister(target, newValue);
}

// Takes the function back to its start state. The two power kinds go further than the others: they
// also restart the serial part, the external PHY and the flash part, reload the shadow RAM and
// forget who holds the PHY token.
void XgbeModel::reset(ResetKind kind) {
    if (common::SerialEeprom* part = nvm_.part()) {
        // Dropped lines come before a possible power-on, and a reset of a lesser kind drops them
        // too.
        part->release();
        if (kind == ResetKind::PowerOn || kind == ResetKind::SlotPower)
            part->powerOn();
    }
    if (extPhy_ && (kind == ResetKind::PowerOn || kind == ResetKind::SlotPower))
        extPhy_->powerOn();
    loadEepromSettings();
    if (kind == ResetKind::PowerOn || kind == ResetKind::SlotPower) {
        // Shadow words changed but not yet copied to the NVM outlive other resets and are lost at
        // this point. It has to stay ahead of regs_.reset(), whose station-address hooks read
        // these words.
        loadShadow();
        phyTokenHolder_ = -1;
    }
    resetT106Phy(kind == ResetKind::PowerOn || kind == ResetKind::SlotPower);
    connected_ = false;
    if (flashPart_ && (kind == ResetKind::PowerOn || kind == ResetKind::SlotPower))
        flashPart_->powerOn();
    flaConnected_ = false;
    flaStuck_ = false;
    flaBusyUntil_ = 0;
    // The calls above supply what the reset hooks read; the blocks below then reset the state they
    // keep outside the register file.
    regs_.reset();
    resetI2c();
    resetNlPhy();
    resetLink();
    resetTimesync();
    msix_.reset();
    dma_.reset();
    ioAddress_ = 0;
    // Also wipes out a kNever left by a refused read, which would otherwise outlast the reset.
    eerdDoneAtNs_ = 0;
    // The argument is false for the two power kinds and true for the rest.
    sriov_.reset(kind != ResetKind::PowerOn && kind != ResetKind::SlotPower);
    resetDiagHw(kind == ResetKind::PowerOn || kind == ResetKind::SlotPower);
}

void XgbeModel::flush() {
    nvm_.flush();
    if (flashStore_ != nullptr)
        (void)flashStore_->flush();
}

// ---- register hooks ------------------------------------------------------------------------------------

std::uint32_t XgbeModel::statusRead(RegisterAccess&) {
    // Without a context the function number counts as 0, so the register can be read before
    // attach().
    const std::uint32_t function = ctx_ != nullptr ? ctx_->bdf().function : 0;
    // STATUS is worked out at each read, so a master disable in CTRL shows at once unless
    // master_stuck holds the bit. Function 1 with its master requests enabled and a normal
    // temperature reads 0x80004.
    const bool masterEnabled = !kCtrlMasterDisable.get(regs_.peek(kCtrl)) || settings_.masterStuck;
    return kStatusLanId.of(function) | kStatusMasterEnabled.of(masterEnabled ? 1 : 0) |
           kStatusOverTemperature.of(settings_.overTemperature ? 1 : 0);
}

// Handles the two resets CTRL can start. A device reset is carried out within the write, and a
// link reset is left showing for a number of reads that ctrlRead() counts down. When both bits are
// written, the device reset wins and the link part is skipped.
void XgbeModel::ctrlWritten(RegisterAccess& a, std::uint32_t) {
    if (kCtrlDeviceReset.get(a.value)) {
        // The device reset puts every register back; CTRL reads 0 afterwards.
        if (common::SerialEeprom* part = nvm_.part())
            part->release();
        connected_ = false;
        // Follows the order of reset(), without the power-on steps: the shadow RAM keeps its words
        // and the PHYs are not restarted.
        loadEepromSettings();
        regs_.reset();
        resetI2c();
        resetLink();
        resetTimesync();
        dma_.reset();
        sriov_.reset(true);
        // Where reset() calls msix_.reset(), this asks for the pending state alone to be cleared.
        msix_.clearPending();
        eerdDoneAtNs_ = 0;
        // What this hook leaves in a.value is stored after it returns. The register reset above
        // has already put CTRL back, but without this line the written value, reset bit included,
        // would replace it.
        a.value = 0;
        return;
    }
    if (kCtrlLinkReset.get(a.value))
        resetDiagRegisters();
    // The link reset runs for a few reads of CTRL.
    linkResetReads_ = kCtrlLinkReset.get(a.value) ? unsigned(settings_.ctrlResetReads) : 0;
    // With ctrl_reset_reads at 0 the bit is gone before the first read. A write without the bit
    // passes here too and is not changed by it.
    if (linkResetReads_ == 0 && !settings_.ctrlResetStuck)
        a.value = kCtrlLinkReset.set(a.value, 0);
}

std::uint32_t XgbeModel::ctrlRead(RegisterAccess& a) {
    if (!kCtrlLinkReset.get(a.value) || settings_.ctrlResetStuck)
        return a.value;
    // The value returned and the value kept are different things. With a count of 1 this read
    // still shows bit 3 set, but what stays in the register has it clear, so the next read shows
    // the reset finished.
    const std::uint32_t seen = a.value;
    if (linkResetReads_ > 0)
        --linkResetReads_;
    if (linkResetReads_ == 0)
        a.value = kCtrlLinkReset.set(a.value, 0);
    return seen;
}

// The pair the chip's generation has answers the fuses; the other pair reads 0.
std::uint32_t XgbeModel::fuseRead(RegisterAccess& a) {
    const bool t101 = settings_.chip == Chip::T101;
    // Each row covers two registers, so four offsets arrive here and the two at this base get an
    // answer.
    const std::uint32_t base = t101 ? 0x16004 : 0x1603C;
    if (a.offset == base)
        return std::uint32_t(settings_.fuseLow);
    if (a.offset == base + 4)
        return std::uint32_t(settings_.fuseHigh);
    return 0;
}

// The MDIO master: the cycle runs when the command is written; the busy bit is seen once by the first
// poll and then clears (never, with `mdio_never_completes`).
void XgbeModel::mscaWritten(RegisterAccess& a, std::uint32_t) {
    // With mdio_never_completes the command leaves before a PHY sees it, and since bit 30 stays in
    // the register, polls keep finding it busy.
    if ((a.value & kMscaBusy) == 0 || settings_.mdioNeverCompletes)
        return;
    // Cleared for each new command, so that its first poll shows the busy bit again.
    mdioBusyShown_ = false;
    // The command word holds the register in bits 15:0, the device in 20:16, the PHY address in
    // 25:21 and the operation in 27:26: 0x4C230000 is a read, operation 3, of device 3 at PHY
    // address 1.
    const std::uint16_t reg = std::uint16_t(a.value);
    const std::uint32_t mmd = (a.value >> 16) & 0x1F;
    const std::uint32_t address = (a.value >> 21) & 0x1F;
    const std::uint32_t op = (a.value >> 26) & 0x3;
    // The PHY models are asked in turn, and the first to claim the cycle ends the search. The
    // plain phy_ further down sees what the others have left, so the order settles who answers
    // when two share an address.
    if (nlPhyCycle(op, address, mmd, reg))
        return;
    // The cycle works on a copy of the data register, and the copy is written back only if the
    // cycle was claimed.
    if (std::uint32_t data = regs_.peek(kMsrwd); t106PhyCycle(a.value, data)) {
        regs_.poke(kMsrwd, data);
        return;
    }
    if (std::uint32_t data = regs_.peek(kMsrwd); externalPhyCycle(op, address, mmd, reg, data)) {
        regs_.poke(kMsrwd, data);
        return;
    }
    // An id of 0 means that no PHY is fitted, even if the address matches.
    const bool present = phy_.id() != 0 && address == phy_.address();
    // The clause-45 operations: 0 latches a register address in the device, 1 writes to that
    // register and 3 reads from it. A transfer therefore takes two commands.
    switch (op) {
    case 0:
        if (present)
            phy_.addressCycle(mmd, reg);
        break;
    case 1:
        if (present)
            phyWriteCycle(mmd, std::uint16_t(regs_.peek(kMsrwd)));
        break;
    case 3: {
        // Nobody drives the data line for an absent PHY: the read gives all ones.
        const std::uint16_t value = present ? phy_.readCycle(mmd) : 0xFFFF;
        // Data to write sits in the low half of MSRWD and data read in the high half: a result of
        // 0x1234 beside 0x00AB makes 0x123400AB.
        regs_.poke(kMsrwd, (regs_.peek(kMsrwd) & 0xFFFFu) | std::uint32_t(value) << 16);
        break;
    }
    default:
        break;
    }
}

// The first poll after a command returns bit 30 set and notes that it was shown; the second clears
// it. Software that waits for the bit to drop thus goes through its loop at least once.
std::uint32_t XgbeModel::mscaRead(RegisterAccess& a) {
    if ((a.value & kMscaBusy) != 0 && !settings_.mdioNeverCompletes) {
        if (mdioBusyShown_) {
            a.value &= ~kMscaBusy;
            // Stored as well as returned, so that later polls find the command finished.
            regs_.poke(kMsca, a.value);
        }
        mdioBusyShown_ = true;
    }
    return a.value;
}

void XgbeModel::eerdWritten(RegisterAccess& a, std::uint32_t) {
    if (kEerdStart.get(a.value)) {
        // The done bit of an earlier read is removed, so that its data cannot be taken for the new
        // word.
        a.value = kEerdDone.set(a.value, 0);
        // No event is scheduled: the finishing time is noted and eerdRead() compares the clock
        // with it. A shadow RAM is ready at once, a serial part after eerdNs.
        eerdDoneAtNs_ = now() + (InfoOf(settings_.chip).shadowRam ? 0 : nvm_.knobs().eerdNs);
        // The register has no error bit: a read the NVM does not take never shows done.
        const common::Verdict verdict = refusals_.pass(common::Transaction::NvmRead, kEerdAddress.get(a.value));
        if (verdict == common::Verdict::Refuse || common::Unanswered(verdict))
            eerdDoneAtNs_ = kNever;
    }
}

std::uint32_t XgbeModel::eerdRead(RegisterAccess& a) {
    // A finished read is turned into its result by the first poll that comes late enough. Before
    // that, and when no read was started, the register is returned as it stands.
    if (kEerdStart.get(a.value) && now() >= eerdDoneAtNs_) {
        const std::uint32_t word = kEerdAddress.get(a.value);
        // Reached once per read, because the value stored below no longer has the start bit and
        // later polls skip this branch.
        armEecPresenceLate(word);
        // The controller reads a serial EEPROM through the part itself, whose address wraps at its size.
        const std::size_t words = nvm_.knobs().words;
        // On a serial part of 256 words, word 257 reads word 1. The test for 0 avoids a division
        // by zero.
        const std::uint16_t data =
            hasShadowRam() ? shadowWord(word) : nvm_.word(words != 0 ? word % words : word);
        // The start bit is left out, so further polls return the same data without reading the NVM
        // again. Word 5 with data 0x1234 gives 0x12340016: the data in the high half, 5 << 2 for
        // the address and 2 for done.
        a.value = kEerdData.of(data) | kEerdAddress.of(word) | kEerdDone.of(1);
    }
    return a.value;
}

std::uint32_t XgbeModel::flashPresenceT102Read(RegisterAccess&) {
    const bool present = settings_.flash && InfoOf(settings_.chip).t102Presence;
    // Size code 2 with the whole size given to the NVM reads 0x2200. A chip that has its presence
    // register elsewhere reads 0 here, the same as a board without flash.
    return present ? kFlashSizeT102.of(std::uint32_t(settings_.flashSizeCode)) |
                         (settings_.flashNvmWhole ? kFlashWholeT102 : 0)
                   : 0;
}

std::uint32_t XgbeModel::flashPresenceT105Read(RegisterAccess&) {
    const bool present = settings_.flash && InfoOf(settings_.chip).t105Presence;
    // The fields lie lower than in the other layout, so the same size code 2 with the whole-size
    // bit reads 0x84.
    return present ? kFlashSizeT105.of(std::uint32_t(settings_.flashSizeCode)) |
                         (settings_.flashNvmWhole ? kFlashWholeT105 : 0)
                   : 0;
}

// ---- EEPROM lines, semaphores, station address ---------------------------------------------------------

bool XgbeModel::hasSpiPart() const {
    return settings_.chip == Chip::T101 || settings_.chip == Chip::T102;
}

bool XgbeModel::linesConnected() const {
    // The grant is not stored anywhere: it follows from the request bit, so dropping the request
    // ends it. The one offset is enough here, because the t106_a with its second EEC has no serial
    // part.
    return hasSpiPart() && !settings_.grantWithheld && (regs_.peek(kEec) & kEecRequest);
}

std::uint32_t XgbeModel::eecRead(RegisterAccess& a) {
    if (!atChipPlace(a.offset))
        return a.value;
    // Only the bits software may write are taken from the register; the rest is put together
    // below.
    std::uint32_t v = (a.value & kEecWritable) | shadowEecBits();
    const ChipInfo& info = InfoOf(settings_.chip);
    // The virtual functions have no I/O BAR, so they show neither the present bit nor a size.
    const bool physical = info.ioBar;
    if (physical) {
        // From the t104 on: the shadow RAM's words (one flash bank at most).
        const std::size_t words = nvm_.knobs().words;
        unsigned field = 0;
        // Finds log2(words) - 6, rounded up: 16384 words give 8, which reads as 0x4000 in bits
        // 14:11. The limit of 15 is the largest value the four bits can hold.
        while ((std::size_t(1) << (field + 6)) < words && field < 15)
            ++field;
        v |= kEecPresent | kEecSize.of(field) | (words > 256 ? kEecWide : 0);
        // Gets the value with present and size already in it, because with eec_from_word0 those
        // two come from NVM word 0 instead.
        v = loadedEecBits(v);
    }
    if (linesConnected()) {
        v |= kEecGrant;
        // The data line is passed on once a write to EEC has connected the lines; a grant alone is
        // not enough.
        if (connected_ && nvm_.part() != nullptr && nvm_.part()->dataOut())
            v |= kEecDataOut;
    }
    // Has to come last, since it may still hide the present bit that was set above.
    return eecPresenceLate(v);
}

void XgbeModel::eecWritten(RegisterAccess& a, std::uint32_t) {
    if (!atChipPlace(a.offset))
        return;
    if (hasShadowRam())
        shadowEecWritten(a.written & a.mask);
    common::SerialEeprom* part = nvm_.part();
    if (part == nullptr)
        return;
    // Set at each write to EEC, so a changed program time counts from the next movement of the
    // lines.
    part->setWriteNs(nvm_.knobs().writeNs);
    // While the grant lasts, select, clock and data in follow each write to the register.
    // connected_ remembers the state after the previous write, so that the part is released once
    // when the grant has gone and not again at each later write.
    const bool connected = linesConnected();
    if (connected)
        part->lines(a.value & kEecSelect, a.value & kEecClock, a.value & kEecDataIn);
    else if (connected_)
        part->release();
    connected_ = connected;
}

std::uint32_t XgbeModel::swsmRead(RegisterAccess& a) {
    if (!atChipPlace(a.offset))
        return a.value;
    // Both stuck settings are applied before the value is looked at, so a stuck SMBI is treated as
    // a semaphore held by someone else and does not count as a grant.
    if (settings_.smbiStuck)
        a.value |= kSwsmSmbi;
    if (settings_.swesmbiStuck)
        a.value &= ~kSwsmSwesmbi;
    // The read that finds SMBI clear hands it to the reader: a grant. Refused, it reads set and stays
    // free; never completed, another agent has it for good; landed then refused, the reader has it but
    // reads it set.
    const std::uint32_t seen = a.value;
    // Reading is what takes this semaphore: with SMBI clear this read returns 0 and leaves the bit
    // set, so the next reader sees 1 until software writes it back to 0. Refusals are asked only
    // here, since a read that finds the bit set grants nothing.
    if ((seen & kSwsmSmbi) == 0) {
        const common::Verdict verdict = refusals_.pass(common::Transaction::Grant, kSwsmSmbi);
        if (verdict != common::Verdict::Go) {
            if (verdict != common::Verdict::Refuse)
                a.value |= kSwsmSmbi;
            return seen | kSwsmSmbi;
        }
    }
    a.value |= kSwsmSmbi;
    return seen;
}

void XgbeModel::swsmWritten(RegisterAccess& a, std::uint32_t) {
    // The bit is dropped at the write as well as at the read, so the stored value does not
    // disagree with what software sees.
    if (atChipPlace(a.offset) && settings_.swesmbiStuck)
        a.value &= ~kSwsmSwesmbi;
}

void XgbeModel::reg5010Written(RegisterAccess& a, std::uint32_t old) {
    // Putting the old value back is how a write hook drops a write.
    if (settings_.reg5010ReadOnly)
        a.value = old;
}

// The firmware and the other port take their bits at reset and never give them back themselves.
std::uint32_t XgbeModel::swfwReset(unsigned) const {
    // As this is the reset value of the register, each register reset takes the bits again, even
    // those that software has cleared in the meantime.
    return std::uint32_t(settings_.otherSwfw | settings_.fwSwfw);
}

// Fetches the port's address through the pointer in word 9 or 10. On false the array has not been
// written, so callers have to test the result before they use it. That happens when the NVM is not
// open or the pointer is 0 or erased.
bool XgbeModel::nvmStationAddress(std::uint8_t mac[6]) const {
    // Odd functions belong to port 1 and even ones to port 0.
    const unsigned port = ctx_ != nullptr ? ctx_->bdf().function & 1u : 0;
    if (!nvm_.opened())
        return false;
    const std::uint16_t block = shadowWord(kLanCorePointer + port);
    if (block == 0 || block == 0xFFFF)
        return false;
    for (unsigned k = 0; k < 3; ++k) {
        const std::uint16_t w = shadowWord(block + 1u + k);
        mac[2 * k] = std::uint8_t(w);
        mac[2 * k + 1] = std::uint8_t(w >> 8);
    }
    return true;
}

std::uint32_t XgbeModel::ralReset(unsigned) const {
    std::uint8_t mac[6];
    if (!nvmStationAddress(mac))
        return 0;
    // The first address byte goes into the lowest bits: bytes 1, 2, 3, 4, 5, 6 give 0x04030201
    // here and 0x80000605 in RAH0.
    return std::uint32_t(mac[0]) | std::uint32_t(mac[1]) << 8 | std::uint32_t(mac[2]) << 16 |
           std::uint32_t(mac[3]) << 24;
}

std::uint32_t XgbeModel::rahReset(unsigned) const {
    std::uint8_t mac[6];
    // With no address in the NVM the valid bit stays clear too, so the empty entry is not marked
    // as one to use.
    if (!nvmStationAddress(mac))
        return 0;
    return std::uint32_t(mac[4]) | std::uint32_t(mac[5]) << 8 | kRahValid;
}

void RegisterXgbeModels() {
    // The lambda names the base type outright, because otherwise it would return a pointer to the
    // derived class.
    registerModel("xgbe", [] { return std::unique_ptr<DeviceModel>(std::make_unique<XgbeModel>()); });
}

// ---- virtual functions ---------------------------------------------------------------------------------

void XgbeModel::describeSriov(FunctionSpec& spec, ModelParams& params) {
    // Set before the keys are applied, so that a description can ask for another number than the
    // chip's usual one.
    sriov_.knobs().totalVfs = HasVfs(settings_.chip) ? XgbeSriov::kVfs : 0;
    ApplySettings(params, XgbeSriov::settingRows(), sriov_.knobs());
    ApplySettings(params, common::SriovFaultRows(), sriov_.knobs().faults);
    // Repeated after the keys: whatever a description asks for, a chip without virtual functions
    // ends with 0.
    if (!HasVfs(settings_.chip))
        sriov_.knobs().totalVfs = 0;
    // The virtual functions take the id in their own row of kChips: a t104 passes 0xC9B5. VfOf()
    // is called only for chips that have such a row.
    sriov_.describe(spec, HasVfs(settings_.chip) ? InfoOf(VfOf(settings_.chip)).device : 0);
}

} // namespace hwasim::xgbe
