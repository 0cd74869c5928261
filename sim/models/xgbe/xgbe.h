// The 10-gigabit controllers (Tundro family): one PCI function of a t101, t102, t104, t105, t106_x or
// t106_a controller, or a virtual function's id, as the adapter module opens it.
//
// What the function shows: BAR 0, the register file (128 KiB up to the t104, 256 KiB from the t105 on);
// the MSI-X table in a BAR of its own (BAR 2 on the t101, whose BAR 1 is its flash window; BAR 1 on the
// others); an I/O BAR whose dword at offset 0 takes a register offset and whose dword at offset 4 reads
// and writes that register. Configuration dword 38 takes a register offset with the enable bit 31 and
// dword 39 then reads and writes the register (the configuration window). The register file answers:
//   CTRL (0x0)            the link reset bit clears after `ctrl_reset_reads` reads (never with
//                         `ctrl_reset_stuck`); the device reset bit clears at once and puts the
//                         registers back to their reset values
//   fuses                 0x16004/0x16008 (t101) or 0x1603C/0x16040 (the others): the chip-id fuses
//                         (`fuse_low`, `fuse_high`), read-only
//   STATUS (0x8)          the PCI function number in bits 3:2 (the LAN port), over-temperature in
//                         bit 20 (`over_temperature`)
//   CTRL_EXT (0x18)       storage (bit 28: a driver has the port)
//   EERD (0x10014)        a word read of the NVM: write the word << 2 with the start bit; after
//                         `eerd_us` (at once from the t104 on, whose words are a shadow RAM) the
//                         register reads the data in bits 31:16 with the done bit 1
//   EEC (0x10010)         the SPI EEPROM's lines (t101, t102) with request and grant, present, the
//                         address-size bit and the size field (from NVM word 0 at reset with
//                         `eec_from_word0`, xgbe_eeprom.cpp); from the t104 on bit 23 copies the
//                         shadow RAM into the NVM (`flash_update_stuck`: never), bit 25 the valid
//                         bank (switched by each copy), bit 26 the copy done
//   EEWR (0x10018)        a word write: into the shadow RAM from the t104 on, the NVM before
//                         (from `nvm_write_fail_word` on a write is dropped and never reports done)
//   row E                 the t106_a has EEC, SWSM, FWSM and SW_FW_SYNC at 0x15FF8, 0x15F70, 0x15F74 and
//                         0x15F78; SW_FW_SYNC bit 31 (t104 on) is set by the read that finds it clear
//   FWSM (0x10148)        bit 0 set with `thermal_sensor` (t104 on)
//   0x11144, 0x11148      the on-chip fabric's side band: a control write (address in bits 27:0) reads
//                         the register into the data word, a data write that follows writes it; busy bit
//                         31 (for good with `ocfab_busy_stuck`), error bits 19:18 and code 27:20
//                         (`ocfab_error`)
//   MDD reports           0x8130-0x813C and 0x2FB0-0x2FBC: a written one clears a bit
//   SWSM (0x10140)        SMBI set by the read that finds it clear; SWESMBI set by a write
//   SW_FW_SYNC (0x10160)  resource bits; the firmware's (`swfw_firmware`) and the other port's
//                         (`swfw_other_port`) are set at reset and never released by their holders
//   statistics            0x3F00-0x3FDC, 0x4000-0x412C, 0x4140-0x417C, 0x41A4, 0x41A8 and the queue
//                         counters (0x1030/0x1034/0x1038 and 0x6030/0x6034 + 0x40 q, 0x8700-0x877C)
//                         clear when read
//   RAL0/RAH0 (0x5400)    loaded from the port's LAN core block of the NVM at every reset
//   CTRL bit 2            master disable: STATUS bit 19 (master enabled) clears unless `master_stuck`
//   MSCA (0x425C)         the MDIO master: a write with bit 30 runs a clause-45 address (op 0), write (op
//                         1) or read (op 3) cycle to the PHY at bits 25:21 (`phy_id`, `phy_address`);
//                         bit 30 reads set once and then clears, or for good with `mdio_never_completes`
//   MSRWD (0x4260)        bits 15:0 the data a write cycle sends, bits 31:16 what a read cycle got
//   MNG control (0x42D0)  storage (bit 0: the firmware vetoes PHY resets)
//   I2CCTL (0x28/0x15F5C) the bit-bang lines of the module bus (xgbe_i2c.cpp) with the cage's SFP+ or
//                         QSFP+ module (`module`), the thermal sensor chip (`ets_sensor`) and the
//                         Cortina PHY's I2C side
//   SDP (0x20)            storage; the cage's presence bit (`cage`) and the shared module bus's grant
//                         on SDP1 (`module_bus_shared`)
//   analog (0x4800/0x14F00) the analog registers, paged through analog register 1 beside the t101
//   link (t101, t102)     AUTOC/AUTOC2 (0x42A0/0x42A8), LINKS (0x42A4), the partner ability (0x42B0),
//                         link status 2 (0x4324) and the 1G PCS (0x4208-0x421C) from the link mode and the
//                         partner (`link_partner`), the negotiation restarted by AUTOC bit 12
//                         (xgbe_link.cpp); LINKS shows the link forced up in MAC loopback (xgbe_diag_iov.cpp)
//   link (t104 on)        LINKS from the port's PHY and its partner on the wire (the t106's copper PHY
//                         reports it in its own registers); a change of the link sets EICR bit 20 (or the
//                         copper PHY's link alarm) and is told to the wire (xgbe_link.cpp)
//   config 0xAA, 0xB2     device status (bit 5 transactions pending, `transactions_pending`) and link
//                         status (x8 at 5 GT/s) of the PCI Express capability's fixed place; 0x72 (0x62
//                         on the t101) the MSI-X message control: `msix_vectors` vectors
//   0x15800-0x15EFC       the host interface's command and reply window (1792 bytes)
//   HICR (0x15F00)        bit 0 enabled (t102 on, unless `hi_disabled`); writing bit 1 runs the
//                         command in the window: the firmware checks the 0xDD checksum, answers over the
//                         window, clears bit 1 (unless `hi_stuck`) and sets bit 2 (unless
//                         `hi_no_status_valid`); from the t105 on the NVM's words go through the
//                         firmware: 0x31 reads the shadow RAM, 0x33 writes a word of it, 0x36 copies it
//                         into the NVM (status 4 with `flash_update_stuck`); 0x0A takes (status 1) or
//                         gives back the PHY token (0x80 while another port or `phy_token_held` has it)
//                         and from the t105 on the flash commands 0x30-0x3A (xgbe_hic_flash.cpp)
//   0x110F4, 0x11048      flash presence of the t102/t104 and of the fourth generation, from the flash
//                         the board has (`flash`), its size code (`flash_size_code`) and whole-NVM bit
//                         (`flash_nvm_whole`)
//   FLA (0x1001C), FLOP   the NVM flash part's SPI lines with request/grant, sector and device erase
//   (0x1013C), window     with FLOP's opcodes and the busy bit; the flash window after the registers in
//                         BAR 0, read and (write enabled in EEC bits 5:4) programmed (xgbe_flash.cpp)
//   receive filters       (xgbe_filters.cpp) the multicast control 0x5090, MTA 0x5200, VT control
//                         0x51B0, VFTA 0xA000, VLVF 0xF100 with its pool words 0xF200 and UTA 0xF400;
//                         what passes is decided from them, the address entries (0x5400, 0xA200 from
//                         entry 16), their pool words (0xA600) and the filter control 0x5080
//   flow control          0x4294, 0x3D00, the thresholds from 0x3220, the pause times from 0x3200 and
//                         0x32A0 (xgbe_fc.cpp; the t101's receive-pause bits in 0x5080)
//   t101                  0x110B0, 0x11000, the per-queue controls 0x7200/0x2200, the RAH pool bits, the
//                         VLAN pool tables at 0xA200 + 512 t and the `nl` PHY's module read (xgbe_gen1.cpp)
//   0x11178, 0x11158      t106: the management interface word and the low-power link-up control; the
//                         internal PHY on the side band, the copper PHY's alarms, clause-22 cycles,
//                         the firmware PHY (command 0x05) and the SFP+ retimer: xgbe_ocfab.cpp,
//                         xgbe_fwphy.cpp, xgbe_retimer.h
//   0x8C00-0x8C20, 0x5188, 0x51A4-0x51E8
//                         the IEEE 1588 clock on the virtual clock with its increment, steps and the
//                         transmit and receive stamp latches (xgbe_timesync.cpp)
//   bypass controller     on three SDP pins of bypass boards (`bypass`, xgbe_bypass.cpp)
//   IPsec 0x8900, 0x8E00 the association tables' index registers: a strobe stores or loads an entry;
//   Lanseal 0x8A04-0x8A28, 0x8F04-0x8F2C  the channel's storage registers; what both engines do to
//                         the frames that ask for them and to the frames they receive (xgbe_ipsec.cpp)
//   Streamsort 0xEE00-0xEE78, EtherType 0x5128/0xEC00, FCoE 0xED00/0xED10: the flow tables and the queue
//                         filters a received frame is steered by (xgbe_stsr.cpp, the FCoE exchange id in
//                         xgbe_fcoe.cpp)
//   RSCCTL (+0x2C)        in each receive queue's block: bit 0 coalesces TCP segments (xgbe_rsc.h)
//   hashing, throttles    (xgbe_rss.cpp) the hash key 0x5C80, the redirection table 0x5C00 and 0xEE80, the
//                         interrupt throttles 0x820 + 4v and 0x122A0 + 4v (interval bits 11:3), wake-up
//                         filters 0x5808 and status 0x5810 (write one to clear), the tunnel port 0x507C;
//                         SRRCTL of queues 0-15 also at 0x1014 + 0x40 q; a received frame goes to its pool's
//                         first queue while pools with hashing are on (VT_CTL bit 0, MRQC mode 0xA or 0xB)
//   BCN 0x4A90, 0x8B00    the BCN control and EtherType: the CM tag BCN transmit inserts (xgbe_dma.h)
//   packet buffers 0x3600/0x3610 (receive) and 0xC600/0xC610 (transmit): access registers and data
//                         windows with the ECC controls 0x3F70 and 0xCF70; the fan on SDP1, DMACR (0x2400)
//                         and the firmware's reset count 0x15F40 (xgbe_diag_hw.cpp)
//   interrupts            EICR, EICS, EIAC, EIMS, EIMC, GPIE, PBACL and the MSI and MSI-X messages
//                         (xgbe_diag_int.cpp)
//   received frames       (xgbe_rxparse.cpp) packet types (NFS, SCTP ...) and the IPv4 and layer-4 checks
//                         in the write-back; the traffic classes (MRQC mode 2, RTRUP2TC 0x3020; the t101's
//                         0x50A0 and pools 0x581C) and the hash inside a pool pick the receive queue
// Every other register is storage. Model keys: the settings tables in xgbe.cpp (machines/README.md).
#pragma once
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/aq_phy.h"
#include "common/cortina_phy.h"
#include "common/ets_sensor.h"
#include "common/flash_chips.h"
#include "common/i2c_bus.h"
#include "common/keys_without_effect.h"
#include "common/mdio_phy.h"
#include "common/msix_vectors.h"
#include "common/nvm_backing.h"
#include "common/refusals.h"
#include "common/sfp_module.h"
#include "hwasim/model.h"
#include "hwasim/regfile.h"
#include "hwasim/settings.h"
#include "xgbe/xgbe_dma.h"
#include "xgbe/xgbe_retimer.h"
#include "xgbe/xgbe_sriov.h"

namespace hwasim::xgbe {

enum class Chip : std::uint8_t {
    T101,
    T102,
    T104,
    T105,
    T106X,
    T106A,
    T102Vf,
    T104Vf,
    T105Vf,
    T106XVf,
    T106AVf
};

enum class XgbeImage : std::uint8_t { Valid, Blank, BadChecksum };

struct XgbeSettings {
    Chip chip = Chip::T102;
    bool flash = true;          // a flash part is fitted
    bool deadWindow = false;    // the configuration window's data dword reads all ones, writes are lost
    bool deadRegisters = false; // BAR 0 reads all ones and drops writes; the other routes answer
    XgbeImage image = XgbeImage::Valid; // what a new NVM image holds
    bool smbiStuck = false;             // the software semaphore's SMBI bit always reads set
    bool swesmbiStuck = false;          // the SWESMBI bit never sticks
    bool reg5010ReadOnly = false;       // register 0x5010 drops writes
    std::int64_t fwSwfw = 0;            // software/firmware resource bits the firmware holds (firmware bits)
    std::int64_t otherSwfw = 0;         // resource bits the other port's software holds at reset
    bool grantWithheld = false;         // the EEPROM request is never granted
    bool masterStuck = false;           // STATUS bit 19 stays set after a master disable
    bool pending = false;               // configuration word 0xAA bit 5: transactions stay pending
    bool hiDisabled = false;            // the host interface's enable bit reads clear
    std::int64_t hiStatus = 1;          // the status byte the firmware answers every command with
    bool hiNoStatusValid = false;       // the firmware finishes commands without setting status valid
    bool hiStuck = false;               // the firmware never clears the command-pending bit
    std::int64_t hiReplyCommand = -1;   // the command code every reply names (-1: the command run)
    std::int64_t phyId = 0;             // the MDIO PHY's id (0: no PHY on the bus)
    std::int64_t phyAddress = 0;        // its MDIO address
    std::int64_t phyExtAbility = 0x24;  // its PMA/PMD extended ability register (1, 11)
    bool phyResetStuck = false;         // its reset bit never clears
    bool mdioNeverCompletes = false;    // MSCA bit 30 stays set and no cycle runs
    // An external PHY with NVM of its own on the MDIO bus (xgbe_extphy.cpp).
    std::uint8_t extPhy = 0;               // 0 none, 1 a copper PHY with flash, 2 a PHY with EEPROM
    std::int64_t extPhyAddress = 1;        // its MDIO address
    std::int64_t extPhyI2cAddress = 0xBE;  // the I2C address of the PHY with EEPROM
    std::int64_t extPhyFlashId = 0xEF4015; // the JEDEC id of the flash behind the copper PHY
    bool extPhyDataFlashBinary = false;    // a DataFlash part there has 512-byte pages at power-on
    bool overTemperature = false;          // STATUS bit 20: the chip runs too hot
    std::int64_t ctrlResetReads = 1;       // CTRL reads that still show a link reset (bit 3) after it
    bool ctrlResetStuck = false;           // CTRL's link reset bit never clears
    std::int64_t fuseLow = 0;              // the chip-id fuses: the low register of the generation's pair
    std::int64_t fuseHigh = 0;             // and the high one
    bool flashUpdateStuck = false;    // t104 on: the shadow RAM is never copied into flash (EEC bit 26 clear)
    std::int64_t phyTemperature = 45; // degrees the copper PHY's thermal register (30, 0xC820) reports
    bool thermalSensor = true;        // FWSM bit 0: the firmware lets the thermal sensor be read
    bool phyTokenHeld = false;        // another agent holds the firmware's PHY token for good
    bool ocfabBusyStuck = false;      // the side band's control register stays busy (bit 31)
    std::int64_t ocfabError = 0;      // a side-band access ends with this error code (0: none)
    std::int64_t module = 0;          // the module in the cage (an index of SfpModule::kKinds)
    std::int64_t moduleOui = 0x006A9D; // its vendor OUI
    bool moduleRefuses = false;        // the module acknowledges no address
    std::int64_t i2cStretchNs = 0;     // a device holds the I2C clock low this long after an acknowledge
    bool i2cClockHeld = false;         // a device holds the I2C clock low for good
    bool etsSensor = false;            // an external thermal sensor chip on the I2C bus
    std::int64_t etsTemperature = 40;  // the degrees each of its sensors measures
    bool cage = false;                 // the port's cage reports a module on an SDP pin
    bool moduleBusShared = false;      // the ports share the module bus: SDP0 requests it, SDP1 grants
    bool i2cGrantWithheld = false;     // the shared module bus is never granted (SDP1 stays low)
    // EEC's presence and size come from NVM word 0 as the controller found it at its last reset
    // (xgbe_eeprom.cpp), not from the fitted part.
    bool eecFromWord0 = false;
    // Flow control and the first generation (xgbe_fc.cpp, xgbe_gen1.cpp).
    std::uint8_t partnerPause = 3; // the partner's pause advertisement: 0 none, 1 sym, 2 asym, 3 both
    bool completionTimeoutInConfig = false; // t101: the completion timeout lives in configuration space
    // t104 on: shadow-RAM word writes from this word on fail (65536: none).
    std::int64_t nvmWriteFailWord = 0x10000;

    // The t106's PHY side (xgbe_ocfab.cpp, xgbe_fwphy.cpp, xgbe_retimer.cpp).
    std::int64_t nwMngIfSel = 0;           // NW_MNG_IF_SEL (0x11178) after reset
    bool lpluDisabled = false;             // 0x11158 bits 7:6: low-power link-up not allowed
    bool internalAn = true;                // the internal PHY's partner negotiates (0x4200 bit 28)
    std::int64_t internalPartnerPause = 3; // its pause abilities: bit 0 symmetric, bit 1 asymmetric
    bool pmdRestartStuck = false;          // the internal PHY's PMD restart (0x5054 bit 31) never clears
    // Revision 0 of the t101 (xgbe_offload.cpp): descriptors are written back in ordinary form, not inverted.
    bool rev0PlainWriteback = false;
    std::int64_t fwPhySpeeds = 0x24;    // the firmware PHY's speed bits (activity 7)
    std::int64_t fwPhyId = 0x0AB12345;  // its id (bits 31:4) and revision (3:0)
    std::int64_t fwPhyBusy = 0;         // activity requests the firmware answers busy before one runs
    bool fwPhyOverTemperature = false;  // the firmware PHY reports over-temperature
    std::int64_t fwPhyPartnerPause = 3; // its partner's pause: bit 0 symmetric, 1 asymmetric
    std::int64_t fwPhyReplyBytes = 20;  // the data bytes its replies carry (the length byte)
    bool retimer = false;               // an SFP+ retimer at I2C 0xBE behind the port expander at 0xE0
    std::int64_t retimerScratch = 0;    // its scratch register 2 at power-on
    bool retimerResetStuck = false;     // its reset never completes (register 0x181 never reads 1)
    bool retimerEepromFails = false;    // it never loads its EEPROM (register 0x5001 bit 0 clear)
    std::uint8_t phyLink = 0;           // the copper PHY's link: 0 down, 1 at 1 Gb/s, 2 at 10 Gb/s
    bool phyLpluPartner1g = false;      // the partner advertises 1 Gb/s only (7, 0xE820 bit 15)
    std::uint8_t phyAlarm = 0;          // pending alarm: 0 none, 1 link, 2 over-temperature, 3 fault

    // The link pipeline of the t101 and t102 (xgbe_link.cpp).
    std::int64_t linkPartner = 0;      // an index of the `link_partner` choices (0: none)
    std::int64_t copperPartner = 0;    // t104, t105: an index of the `copper_partner` choices (0: none)
    std::int64_t linkPartnerPause = 3; // bit 0 symmetric, bit 1 asymmetric pause
    std::int64_t anStartNs = 2000000;  // from a restart to the negotiation state
    bool anNeverStarts = false;        // the negotiation state never shows
    bool krFails = false;              // a link resolved to KR never comes up

    // The NVM flash behind the flash-access register and the mapped window (xgbe_flash.cpp).
    std::int64_t flashJedecId = 0x1F4401; // the part's JEDEC id (manufacturer, type, capacity)
    std::int64_t flashBytes = 0x80000;    // the part's size
    std::int64_t flashSizeCode = 3;       // the presence registers' size code (64 KB << code)
    bool flashNvmWhole = false;           // 0x110F4 bit 13 / 0x11048 bit 2: the whole size is the NVM's
    bool flashBusyStuck = false;          // an erase through FLA never ends (busy bit 30 stays set)
    bool flashGrantWithheld = false;      // the flash-access request (FLA bit 4) is never granted
    bool flashDirect = true;              // t105 on: FLA bit 6, the NVM is in normal programming mode
    bool firmwareValid = true;            // t104 on: FWSM bit 15
    bool firmwareRecovery = false;        // t104 on: FWSM bit 5
    // The fourth generation's flash commands (xgbe_hic_flash.cpp).
    std::int64_t fwFlashId = 0xEF40;       // the part id command 0x37 reports (0: none)
    std::int64_t fwUpdateBehavior = 0;     // what command 0x39 answers
    std::int64_t fwAuthenticateStatus = 1; // the status command 0x34 answers
    bool fwApplyStuck = false;             // command 0x38 never applies the firmware (0x15F40 stays)
    // The bypass controller on three SDP pins (xgbe_bypass.cpp).
    bool bypass = false;                // a bypass controller is wired to this function's pins (t102, t104)
    std::int64_t bypassStatus = 1;      // the status it reports in control register bits 3:2
    bool bypassNeverEchoes = false;     // it takes no control-register write (read-back never matches)
    std::int64_t bypassLogStart = 0x10; // the event log's first byte in its EEPROM (EEPROM byte 1)
    std::int64_t bypassLogNewest = 0;   // the newest log entry's index (0-43; above: a damaged log)
    std::int64_t bypassLogEntries = 0; // valid entries from the newest back; the one before them ends the log
    // Streamsort (xgbe_stsr.cpp).
    bool stsrInitStuck = false; // the tables' initialisation never reports done (0xEE00 bit 3)
    bool stsrCmdStuck = false;  // a Streamsort command is never carried out (0xEE2C bits 1:0 stay set)
    // IPsec (xgbe_ipsec.cpp).
    bool ipsecStrobeStuck = false; // the IPsec tables' strobes never clear
    std::int64_t ipsecBadIcv = 0;  // the next N frames the IPsec engine protects carry a wrong ICV
    std::int64_t lansealBadIcv = 0; // the next N frames the Lanseal engine tags carry a wrong ICV
    // The registers of the diagnostics register test (xgbe_diag.cpp).
    std::int64_t stuckRegister = 0; // a register of those rows whose `stuckBits` read 0 (0: none)
    std::int64_t stuckBits = 0;
    // EEC bit 8 (present) reads clear on this many EEC reads after each EERD read of NVM word 0, as while
    // the other port autoloads the EEPROM.
    std::int64_t eecPresentLateReads = 0;
    // The hardware the diagnostics check (xgbe_diag_hw.cpp): packet-buffer faults and ECC control, the
    // fan, the PHY's over-temperature alarm, the flash bank switch and the firmware's reset count.
    std::int64_t fifoFaultDword = -1;  // a receive-buffer dword with faulty bits (-1: none)
    std::int64_t fifoBitsLow = 0;      // its bits that always read 0
    std::int64_t fifoBitsHigh = 0;     // its bits that always read 1
    std::uint8_t fifoEcc = 0;          // 0 works, 1 ignored, 2 latched until a reset
    std::uint8_t fan = 0;              // 0 none, 1 running, 2 failed
    bool phyOverTemperature = false;   // the PHY's alarm status (1, 0x9005) bit 3
    bool flashUpdateKeepsBank = false; // a flash update leaves EEC bit 25 alone
    std::int64_t fwResets = 1;         // t105 on: 0x15F40 after power-on
    // The SR-IOV test (xgbe_diag_iov.cpp): what a frame carried from one pool to another picks up (0
    // nothing, 1 a byte altered, 2 cut short).
    std::int64_t vfSwitchFault = 0;
    std::int64_t vfLostPool = -1; // the pool whose looped frames are lost (-1: none)
    // t104 on: a shadow-RAM word whose EEWR writes report done and change nothing (-1: none).
    std::int64_t nvmStuckWord = -1;
    // Interrupts (xgbe_diag_int.cpp).
    bool msi = true;                  // the PF has an MSI capability
    std::int64_t msixVectors = 64;    // MSI-X table entries
    std::int64_t msixLostVector = -1; // a vector whose messages never leave the chip (-1: none)
    // The MDIO PHY powers up with its PMA in low power (device 1 register 0 bit 11), its loops stopped.
    bool phyPmaLowPower = false;
};

// NVM words are marked valid by bits 7:6 of word 0 being 01: the t101's and t102's EEPROM, and from the
// t104 on each flash bank of the shadow RAM's words.
inline constexpr std::uint16_t kBankSignatureMask = 0x00C0;
inline constexpr std::uint16_t kBankSignatureValid = 0x0040;
// On the t101 and t102 word 0 also holds the EEPROM's size code: the part holds 1 << (code + 6) words.
inline constexpr Field kWord0SizeCode{8, 4};
inline constexpr unsigned kWord0SizeCodeBase = 6;

// The station address of LAN core `port` in a new image: 02:6E:2B:1A:00:<port>.
inline constexpr std::uint8_t kXgbeDefaultMac[6] = {0x02, 0x6E, 0x2B, 0x1A, 0x00, 0x00};

class XgbeModel : public DeviceModel {
  public:
    XgbeModel();
    void describe(FunctionSpec& spec, ModelParams& params) override;
    void attach(FunctionContext& ctx) override;
    // The board's power cut (`power_loss_after`): tests arm it, or read whether it came.
    common::PowerCut& powerCut() { return powerCut_; }
    common::Refusals& refusals() { return refusals_; }
    std::uint64_t read(const Access& access) override;
    void write(const Access& access) override;
    bool configRead(std::uint16_t offset, std::uint8_t width, std::uint32_t* value) override;
    void configWritten(std::uint16_t offset, std::uint8_t width, std::uint32_t oldValue,
                       std::uint32_t newValue) override;
    void reset(ResetKind kind) override;
    void flush() override;
    std::vector<SettingsDoc> settingTables() const override;
    std::string describeNvm(std::string_view name, const PersistentStore& store) const override;

    // Tests: the register as the configuration window and the I/O BAR read it, and the register file.
    std::uint32_t registerValue(std::uint32_t offset) { return readRegister(offset); }
    RegisterFile& registers() { return regs_; }
    const XgbeSettings& settings() const { return settings_; }
    // The DMA engine: descriptor rings, loopback and the wire (xgbe_dma.h).
    XgbeDma& dma() { return dma_; }
    common::NvmBacking& nvm() { return nvm_; }
    // The last driver version the firmware accepted (command 0xDD): function byte, major, minor, build,
    // sub; `driverVersions` counts the accepted commands.
    struct DriverVersion {
        std::uint8_t function = 0, major = 0, minor = 0, build = 0, sub = 0;
    };
    const DriverVersion& driverVersion() const { return driverVersion_; }
    unsigned driverVersions() const { return driverVersions_; }
    unsigned hostCommands() const { return hostCommands_; }
    // The flash commands (0x30-0x3A) the firmware ran, in order: read, write (address, bytes), erase
    // (address, sectors), authenticate (module code), NVM configuration (Ex flag, bytes); and the data
    // of each accepted NVM-configuration write.
    struct FlashCommand {
        std::uint8_t command;
        std::uint32_t address;
        std::uint32_t count;
    };
    const std::vector<FlashCommand>& flashCommands() const { return flashCommands_; }
    struct NvmConfigWrite {
        bool ex;
        std::vector<std::uint8_t> data;
    };
    const std::vector<NvmConfigWrite>& nvmConfigWrites() const { return nvmConfigWrites_; }
    // The PHY on the MDIO bus (its id is 0 when the board has none).
    common::MdioPhy& phy() { return phy_; }
    // A cable TDR that never finishes: device 30 register 0 bit 12 stays set once started.
    void setCableTdrStuck(bool stuck) { cableTdrStuck_ = stuck; }
    // How many cable TDR runs were started.
    unsigned cableTdrRuns() const { return cableTdrRuns_; }
    // The link abilities the port offers whoever the wire connects it to (wire_ability bits): none while
    // its PHY loops the line back inside.
    std::uint32_t portAbilities() const;
    // Every path that may change the port's link (the wire, a PHY write, a reset, a link set-up, the
    // negotiation starting) ends here: a change of the abilities the port offers makes the other end of
    // its cable negotiate again, and a change of its own link (up, down or another speed) raises the
    // link-change cause and tells the wire (xgbe_link.cpp).
    void linkMayHaveChanged();
    // The MDIO PHY loops frames back inside itself: its PCS loopback (3, 0 bit 14) or the t105's system
    // loopback (30, 0xC47A bits 1:0), only while its PMA is powered (xgbe_diag_lb.cpp).
    bool phyLooping() const;
    // The external PHY (xgbe_extphy.cpp), null when the board has none or one of another kind.
    common::ExternalMdioPhy* externalPhy() { return extPhy_.get(); }
    common::AqPhy* aqPhy() { return dynamic_cast<common::AqPhy*>(extPhy_.get()); }
    common::CortinaPhy* cortinaPhy() { return dynamic_cast<common::CortinaPhy*>(extPhy_.get()); }
    // The I2C bus of the bit-bang register (xgbe_i2c.cpp), the module in the cage and the analog
    // registers behind the analog port (page << 8 | register; page 0 on the t101).
    common::I2cBus& i2cBus() { return i2c_; }
    common::SfpModule& module() { return module_; }
    // The external thermal sensor chip (on the bus with `ets_sensor`).
    common::EtsSensor& etsSensor() { return ets_; }
    std::uint8_t analog(std::uint32_t page, std::uint32_t reg) const;
    // What the module sees of the SDP pins: its transmit laser switched off (SDP3 set), and its hard
    // rate select at 10 Gb/s (SDP5 driven as an output and set).
    bool laserDisabled() const;
    bool rateSelectHigh() const;
    void setAnalog(std::uint32_t page, std::uint32_t reg, std::uint8_t value);
    // The receive filters as the receive path applies them (xgbe_filters.cpp): the valid address entry
    // holding `mac` (-1: none) and its pools (t102 on); whether a frame to `mac` passes (broadcast,
    // unicast by entry or promiscuous mode, multicast by the hash table or promiscuous mode); whether
    // the VLAN filter table passes `vlan`, and the pools of its pool filter slot (0 without
    // virtualisation).
    int addressEntry(const std::uint8_t mac[6]) const;
    std::uint64_t addressPools(const std::uint8_t mac[6]) const;
    bool acceptsAddress(const std::uint8_t mac[6]) const;
    bool acceptsVlan(unsigned vlan) const;
    std::uint64_t vlanPools(unsigned vlan) const;
    // Every value written to the analog port since the function was attached, in order.
    const std::vector<std::uint32_t>& analogWrites() const { return analogWrites_; }
    // Receive hashing and interrupt throttling (xgbe_rss.cpp): a byte of the hash key, the queue of a
    // redirection-table entry (0-511) and the throttle interval of an MSI-X vector (0-63).
    std::uint8_t rssKeyByte(unsigned index) const;
    unsigned rssQueue(unsigned entry) const;
    unsigned throttleInterval(unsigned vector) const;
    // The wake-up filters' look at a frame on the line: the status bits (WUS 0x5810) of the enabled
    // filters (WUFC 0x5808) it matches latch (xgbe_rss.cpp).
    void latchWakeUp(std::span<const std::uint8_t> frame);
    // The receive queue a frame's pool steers it to: while pools are on (VT_CTL bit 0) and MRQC's mode is
    // pools with hashing (0xA: four queues a pool, 0xB: two), the first pool of the receive-address entry
    // holding the destination, times the pool's queues; none otherwise (the DMA engine's queue 0).
    std::optional<unsigned> poolQueue(std::span<const std::uint8_t> frame) const;

  private:
    static std::span<const Register<XgbeModel>> registerRows();
    static std::span<const Register<XgbeModel>> filterRegisterRows();
    static std::span<const Register<XgbeModel>> rssRegisterRows();
    std::uint32_t srrctlAliasRead(RegisterAccess& a);
    void srrctlAliasWritten(RegisterAccess& a, std::uint32_t old);
    std::uint32_t statusRead(RegisterAccess& a);
    std::uint32_t ctrlRead(RegisterAccess& a);
    void ctrlWritten(RegisterAccess& a, std::uint32_t old);
    std::uint32_t fuseRead(RegisterAccess& a);
    std::uint32_t eerdRead(RegisterAccess& a);
    void eerdWritten(RegisterAccess& a, std::uint32_t old);
    std::uint32_t flashPresenceT102Read(RegisterAccess& a);
    std::uint32_t eecRead(RegisterAccess& a);
    void eecWritten(RegisterAccess& a, std::uint32_t old);
    std::uint32_t swsmRead(RegisterAccess& a);
    void swsmWritten(RegisterAccess& a, std::uint32_t old);
    void reg5010Written(RegisterAccess& a, std::uint32_t old);
    std::uint32_t swfwReset(unsigned index) const;
    std::uint32_t ralReset(unsigned index) const;
    std::uint32_t rahReset(unsigned index) const;
    // The port's station address from its LAN core block (false when the block is missing).
    bool nvmStationAddress(std::uint8_t mac[6]) const;
    bool hasSpiPart() const;
    bool linesConnected() const;
    std::uint32_t flashPresenceT105Read(RegisterAccess& a);
    // The firmware host interface (xgbe_hic.cpp): the control register's reset value and the firmware
    // that runs a command when the pending bit is written.
    std::uint32_t hicrReset(unsigned index) const;
    void hicrWritten(RegisterAccess& a, std::uint32_t old);
    void runHostCommand();
    // The fourth generation's flash commands (xgbe_hic_flash.cpp): false when the window holds none.
    bool runFlashCommand();
    static std::span<const Setting<XgbeSettings>> hicFlashSettings();
    static std::span<const Setting<XgbeSettings>> hicSettings();
    std::uint32_t firmwareFlashBytes() const;
    void firmwareFlashChanged(std::uint32_t address, std::uint32_t bytes);
    int authenticated_ = -1; // the module code of the last successful authentication
    std::uint32_t mscaRead(RegisterAccess& a);
    void mscaWritten(RegisterAccess& a, std::uint32_t old);
    void makePhy();
    void makeExternalPhy();
    bool externalPhyCycle(std::uint32_t op, std::uint32_t address, std::uint32_t mmd, std::uint16_t reg,
                          std::uint32_t& data);
    // The I2C lines, the SDP pins and the analog port (xgbe_i2c.cpp).
    static std::span<const Register<XgbeModel>> i2cRegisterRows();
    void makeI2c();
    void resetI2c();
    std::uint32_t i2cRegisterOffset() const;
    std::uint32_t i2cRead(RegisterAccess& a);
    void i2cWritten(RegisterAccess& a, std::uint32_t old);
    std::uint32_t i2cResetValue(unsigned index) const;
    std::uint32_t i2cResetValueT105(unsigned index) const;
    std::uint32_t esdpRead(RegisterAccess& a);
    void analogWritten(RegisterAccess& a, std::uint32_t old);

    std::uint32_t readRegister(std::uint64_t offset);
    void writeRegister(std::uint64_t offset, std::uint32_t value);
    // The register the configuration window's address dword names (false while it is not enabled).
    bool windowTarget(std::uint32_t* offset) const;
    std::uint64_t now() const { return ctx_ != nullptr ? ctx_->nowNs() : 0; }
    int msixBar() const;
    int ioBar() const;
    std::uint32_t registerSpace() const;

    FunctionContext* ctx_ = nullptr;
    XgbeSettings settings_;
    RegisterFile regs_;
    XgbeDma dma_{*this};
    common::MsixVectors msix_;
    common::NvmBacking nvm_;
    // The board's power cut (`power_loss_after`): the NVM, the flash and the firmware's flash commands.
    common::PowerCut powerCut_;
    common::Refusals refusals_;
    // "<key>: no effect on a <chip> (...)" for each key of another generation the description gives.
    common::KeysWithoutEffect keysWithoutEffect_;
    std::uint32_t ioAddress_ = 0;    // the I/O BAR's offset dword
    std::uint64_t eerdDoneAtNs_ = 0; // when the pending word read completes
    bool connected_ = false;         // the EEPROM lines reach the part
    DriverVersion driverVersion_;
    unsigned driverVersions_ = 0;
    unsigned hostCommands_ = 0; // commands the firmware was started on
    std::vector<FlashCommand> flashCommands_;
    std::vector<NvmConfigWrite> nvmConfigWrites_;
    common::MdioPhy phy_;
    std::unique_ptr<common::ExternalMdioPhy> extPhy_;
    bool mdioBusyShown_ = false;  // the running MDI command has been read busy once
    unsigned linkResetReads_ = 0; // CTRL reads left that show the link reset

    // The shadow RAM of the t104 on (xgbe_nvm.cpp): the NVM is the flash part (the function's one "nvm"
    // store), whose first two 4-KB (t104) or 16-KB (t105 on) banks each hold a copy of the shadow RAM's
    // words; a bank is valid while bits 7:6 of its word 0 are 01. A power-on loads the shadow RAM from the
    // first valid bank (bank 0 when neither is); EERD/EEWR and the firmware's NVM commands read and write
    // it; a flash update copies it into the other bank, marks that one valid and retires the old one.
  public:
    // Revision 0 of the t101 keeps its descriptors bitwise inverted in memory (xgbe_offload.cpp): the DMA
    // engine turns a descriptor it reads into ordinary form and one it writes back into the form
    // `rev0_plain_writeback` asks for.
    bool invertedDescriptors() const;
    void descriptorRead(std::uint32_t* words) const;
    void descriptorWriteback(std::uint32_t* words) const;
    static std::span<const Setting<XgbeSettings>> offloadSettings();
    // A gathered frame as it leaves with the offloads of its queue's last context descriptor and its first
    // data descriptor (xgbe_offload.cpp): false when `frame` leaves as it is (an FCoE trailer appended to
    // it), true when the offloads made `frames` of it instead (checksums inserted, a segmentation request
    // cut into segments; none when it must be dropped).
    bool transmitOffloads(std::vector<std::uint8_t>& frame, const std::uint32_t* context,
                          const std::uint32_t* data, std::vector<std::vector<std::uint8_t>>* frames) const;
    // The inline security engines on the data path (xgbe_ipsec.cpp): a frame (segment `segment` of one
    // the offloads cut) as it leaves with its first data descriptor and its queue's last context; and a
    // received frame that passed the address filter, a Lanseal tag taken out of it, with the bits the
    // engines report in the write-back's dword 0 (`info`) and status/error word (`status`).
    void securityTransmit(std::vector<std::uint8_t>& frame, const std::uint32_t* context,
                          const std::uint32_t* data, unsigned segment);
    void securityReceive(std::vector<std::uint8_t>& frame, std::uint32_t& info, std::uint32_t& status) const;
    // The t102 to the t106_a physical functions carry the engines.
    bool hasSecurityEngines() const;
    // Whether the chip has BCN transmit (the t102 to the t106_x physical functions; xgbe_offload.cpp).
    bool hasBcn() const;
    // The data descriptor's bit that puts the context's headers behind a tunnel (the fourth generation's
    // physical functions; 0 on the others; xgbe_offload.cpp).
    std::uint32_t tunnelBit() const;
    // A loop inside the port beyond the MAC, PCS and t102 transceiver loops (xgbe_loopback.cpp).
    bool internalLoopback() const;
    // The receive path's parsing of a frame that passed the filters (xgbe_rxparse.cpp): the queue the
    // traffic classes or the pools with hashing inside a pool steer it to (none: poolQueue's answer), and
    // the packet-type bits of advanced word 0 and the status/error bits (advanced word 2's layout) its
    // write-back reports. For a tunnelled frame (`tunnelled`) the error bits are the inner headers'
    // (inspectFlow's), so the outer headers' are left out.
    std::optional<unsigned> receiveQueue(std::span<const std::uint8_t> frame) const;
    // The receive hash of a frame while MRQC hashes and one of its enabled fields covers the frame: the
    // write-back's hash type and the Toeplitz hash (xgbe_rxparse.cpp).
    struct RssHash {
        std::uint32_t type;
        std::uint32_t hash;
    };
    std::optional<RssHash> rssHash(std::span<const std::uint8_t> frame) const;
    // The offload tags' register pairs, and a received frame as the checks and the hash read it: behind
    // its Vaxt2 or Ploe tag when one is on and the frame carries it, the addresses and the inner EtherType
    // before the IP header (xgbe_rxparse.cpp).
    static std::span<const Register<XgbeModel>> tagRegisterRows();
    std::vector<std::uint8_t> withoutOffloadTag(std::span<const std::uint8_t> frame) const;
    void receiveChecks(std::span<const std::uint8_t> frame, std::uint32_t& packetType,
                       std::uint32_t& statusErrors, bool tunnelled = false) const;
    // The MDIO PHY's power state for the loops (xgbe_diag_lb.cpp): `phy_pma_low_power` at power-on, and a
    // write cycle that keeps the PMA's low-power bit over a PHY XS reset.
    void powerOnPhyPma();
    void phyWriteCycle(std::uint32_t mmd, std::uint16_t value);
    // The copper PHY's cable TDR engine (xgbe_cable.cpp).
    void cableTdrWritten(std::uint32_t mmd, std::uint16_t reg, std::uint16_t value);
    bool cableTdrStuck_ = false;
    unsigned cableTdrRuns_ = 0;

  public:
    std::uint16_t shadowWord(std::size_t index) const;
    // The shadow RAM as NVM image bytes (word n at bytes 2n, 2n + 1).
    std::vector<std::uint8_t> shadowImage() const;
    // Word `index` of the NVM as the next power-on finds it: from the t104 on, of the bank a power-on
    // loads the shadow RAM from.
    std::uint16_t nvmWord(std::size_t index) const;
    // From the t104 on: a bank's bytes, and whether its word 0 marks it valid.
    std::uint32_t bankBytes() const;
    std::span<const std::uint8_t> bank(unsigned index) const;
    bool bankValid(unsigned index) const;
    unsigned flashUpdates() const { return flashUpdates_; }
    bool validBankIsSecond() const { return secondBank_; }
    // The PHY token (command 0x0A): the port that holds it (-1: none) and the commands about it.
    int phyTokenHolder() const { return phyTokenHolder_; }
    unsigned phyTokenCommands() const { return phyTokenCommands_; }
    // The string of the last driver version the firmware accepted, and a side-band register.
    const std::string& driverString() const { return driverString_; }
    std::uint32_t sideBand(std::uint32_t reg) const { return sideBandValue(reg); }
    void setSideBand(std::uint32_t reg, std::uint32_t value) { sideBand_[reg] = value; }
    // Loads the shadow RAM from the NVM image, as a power-on does.
    void loadShadow();
    // The t106's PHY side: the retimer and its port expander, the firmware PHY's last link set-up word
    // and the activities it ran, the copper PHY's power.
    struct RetimerParts {
        explicit RetimerParts(std::function<std::uint64_t()> clock) : chip(std::move(clock)) {}
        Retimer chip;
        PortExpander expander;
    };
    RetimerParts* retimer() { return retimer_.get(); }
    std::uint32_t fwPhyLinkWord() const { return fwPhyLinkWord_; }
    const std::vector<std::uint16_t>& fwPhyActivities() const { return fwPhyActivities_; }
    bool copperPhyPoweredDown() const;

  private:
    bool hasShadowRam() const;
    // Whether a word write to the shadow RAM fails (`nvm_write_fail_word`); a failed one changes nothing.
    bool nvmWriteFails(std::size_t word) const;
    // The fourth generation: NVM words through the firmware, and its checksum rule for a new image.
    bool usesFirmwareNvm() const;
    void setShadowWord(std::size_t index, std::uint16_t value);
    // The bank a power-on loads: the first valid one, bank 0 when neither is.
    unsigned powerOnBank() const;
    // Programs `bytes` into the NVM flash from byte `at` (bits only cleared), one program cycle; false
    // after the power cut.
    bool programNvm(std::size_t at, std::span<const std::uint8_t> bytes);
    // Erases the NVM flash's 4-KB sectors from `at` for `bytes`, a cycle each; false after the power cut.
    bool eraseNvm(std::size_t at, std::size_t bytes);
    void flashUpdate();
    std::uint32_t shadowEecBits() const;
    void shadowEecWritten(std::uint32_t written);
    void eewrWritten(RegisterAccess& a, std::uint32_t old);
    std::uint32_t swfwRead(RegisterAccess& a);
    std::uint32_t fwsmReset(unsigned index) const;
    // Registers the t106_a has at other offsets: false when `offset` is not where this chip has it.
    bool atChipPlace(std::uint32_t offset) const;
    std::uint32_t sideBandValue(std::uint32_t reg) const;
    void ocfabControlWritten(RegisterAccess& a, std::uint32_t old);
    void ocfabDataWritten(RegisterAccess& a, std::uint32_t old);
    std::map<std::uint32_t, std::uint32_t> sideBand_; // the side band's registers, by address
    std::uint32_t ocfabAddress_ = 0;
    std::string driverString_;
    int phyTokenHolder_ = -1; // the port that holds the firmware's PHY token
    unsigned phyTokenCommands_ = 0;
    std::vector<std::uint16_t> shadow_;
    bool secondBank_ = false;
    unsigned flashUpdates_ = 0;
    common::I2cBus i2c_;
    common::SfpModule module_;
    // The external thermal sensor and the Cortina PHY's I2C side, on the bus with the module.
    common::EtsSensor ets_;
    common::EtsSensorI2cDevice etsDevice_{ets_};
    std::unique_ptr<common::CortinaI2cDevice> cortinaDevice_;
    std::map<std::uint32_t, std::uint8_t> analog_; // page << 8 | register
    std::uint32_t analogPage_ = 0;

    // The EEPROM settings the controller loads from NVM word 0 at power-on and reset with
    // `eec_from_word0` (xgbe_eeprom.cpp): the word as it was then, and EEC's presence and size from it.
    void loadEepromSettings();
    std::uint32_t loadedEecBits(std::uint32_t eec) const;
    std::uint16_t loadedWord0_ = 0xFFFF;
    // Flow control (xgbe_fc.cpp): what the MAC's pause machinery does, as its registers set it (the
    // t101 in its filter control register and with its own threshold layout).
  public:
    struct PauseState {
        bool honoursPause = false;  // received pause frames stop transmission
        bool sendsPause = false;    // 802.3x pause frames go out at a class's XOFF threshold
        bool discardsPause = false; // received pause frames are dropped, not passed on
        std::uint32_t xon[8] = {};  // thresholds as written (KB in bits 19:10, bit 31 enabled)
        std::uint32_t xoff[8] = {};
        std::uint16_t pauseTime[8] = {}; // the time sent in pause frames, per class
        std::uint16_t refresh = 0;       // the pause refresh threshold
    };
    PauseState pauseState() const;
    // The pause bits (bit 0 symmetric, bit 1 asymmetric) the link partner advertises.
    std::uint32_t partnerPause() const { return settings_.partnerPause; }

    // The first generation (xgbe_gen1.cpp): the pool of a receive-address entry (RAH bits 21:18) and of a
    // VLAN (its 4-bit field in the VLAN pool tables), whether a VLAN's filter bit is set, and whether a
    // queue's descriptor write-backs use relaxed ordering (queues 0-15).
    unsigned rarPool(unsigned entry) const;
    unsigned vlanPool(unsigned vlan) const;
    bool vlanFiltered(unsigned vlan) const;
    bool txRelaxedOrdering(unsigned queue) const;
    bool rxRelaxedOrdering(unsigned queue) const;
    // Module reads the `nl` PHY ran for the driver.
    unsigned nlModuleReads() const { return nlModuleReads_; }

  private:
    static std::span<const Register<XgbeModel>> fcRegisterRows();
    static std::span<const Register<XgbeModel>> gen1RegisterRows();
    void makeFcPhy();
    std::uint32_t resetFixupReset(unsigned index) const;
    std::uint32_t gcrReset(unsigned index) const;
    std::uint32_t txQueueCtrlReset(unsigned index) const;
    std::uint32_t rxQueueCtrlReset(unsigned index) const;
    // The t101's VLAN pool tables sit where later chips have their receive-address tables: a dword
    // access there goes to the tables' storage, past the later chips' rows.
    bool gen1Owns(std::uint64_t offset, unsigned width) const;
    // An MDIO cycle the `nl` PHY answers itself (its module read and latched link); false otherwise.
    bool nlPhyCycle(std::uint32_t op, std::uint32_t address, std::uint32_t mmd, std::uint16_t reg);
    void resetNlPhy();
    bool isNlPhy() const;
    std::map<std::uint32_t, std::uint16_t> nlLatched_; // the register each device's address cycle chose
    std::uint64_t nlReadDoneAtNs_ = 0;                 // the module read in progress ends
    bool nlLinkLatchedLow_ = true;                     // the link dropped since the status was last read
    unsigned nlModuleReads_ = 0;
    // The t106's PHY side.
    static std::span<const Register<XgbeModel>> t106PhyRegisterRows();
    static std::span<const Setting<XgbeSettings>> t106PhySettings();
    std::uint32_t nwMngIfSelReset(unsigned index) const;
    std::uint32_t lpluCtrlReset(unsigned index) const;
    // A side-band register written through either route: the internal PHY acts on it.
    void sideBandWritten(std::uint32_t reg, std::uint32_t value);
    void runFwPhyActivity();
    void makeRetimer();
    void resetRetimer();
    // The PHY side's state back to its reset values (with `powerOn`, the retimer and firmware PHY too).
    void resetT106Phy(bool powerOn);
    // The copper PHY's alarm chain, link state and clause-22 cycles; true when the cycle was handled.
    bool t106PhyCycle(std::uint32_t command, std::uint32_t& data);
    std::unique_ptr<RetimerParts> retimer_;

    // The NVM flash (xgbe_flash.cpp): a SPI part bit-banged through FLA while its request is granted,
    // erased by sector or whole through FLA's erase bits with the FLOP opcodes, read and (write enabled
    // in EEC bits 5:4) programmed through the window behind the registers in BAR 0.
  public:
    std::span<std::uint8_t> flashMemory();
    common::SpiNorFlash* flashPart() { return flashPart_.get(); }
    // The window's bytes in BAR 0 after the registers (0: no window).
    std::uint32_t flashWindowBytes() const;
    // Erases started through FLA: sector numbers, 0xFFFFFFFF for the whole part.
    const std::vector<std::uint32_t>& flaErases() const { return flaErases_; }

  private:
    static std::span<const Register<XgbeModel>> flashRegisterRows();
    static std::span<const Setting<XgbeSettings>> flashSettings();
    void makeFlash(FunctionContext& ctx);
    bool hasFlashWindow() const;
    std::uint32_t flaRead(RegisterAccess& a);
    void flaWritten(RegisterAccess& a, std::uint32_t old);
    std::uint64_t flashWindowRead(std::uint64_t offset, unsigned width);
    // The t101's BAR 1 (as long as the BAR): the part's bytes from its start, erased without a part.
    std::uint64_t flashBarRead(std::uint64_t offset, unsigned width);
    void flashWindowWrite(std::uint64_t offset, unsigned width, std::uint64_t value);
    std::uint64_t barZeroBytes() const;
    void flashChanged();
    PersistentStore* flashStore_ = nullptr;
    std::unique_ptr<common::SpiNorFlash> flashPart_;
    std::uint64_t flaBusyUntil_ = 0;
    bool flaStuck_ = false;
    bool flaConnected_ = false;
    std::vector<std::uint32_t> flaErases_;
    std::uint32_t fwPhyLinkWord_ = 0;
    unsigned fwPhyBusyLeft_ = 0;
    std::vector<std::uint16_t> fwPhyActivities_;
    std::map<std::uint32_t, std::uint16_t> phyLatched_; // the copper PHY's address cycles, by device
    std::map<std::uint32_t, std::uint16_t> clause22_;   // the clause-22 PHY's registers
    std::uint8_t phyAlarmPending_ = 0;
    std::vector<std::uint32_t> analogWrites_;

    // The link pipeline of the t101 and t102 (xgbe_link.cpp): the negotiation restarted by autoneg
    // control bit 12, and the link resolved from the link mode and the partner's abilities.
    struct LinkState {
        bool up = false;
        std::uint32_t speed = 0;   // LINKS bits 29:28
        bool anComplete = false;   // the backplane negotiation
        bool pcsComplete = false;  // the 1G PCS negotiation
        bool nonStandard = false;  // LINKS bit 27: 2.5 or 5 Gb/s on the t105
        std::uint32_t ability = 0; // the copper and t106 links: the speed as a wire_ability bit
    };
    static std::span<const Register<XgbeModel>> linkRegisterRows();
    // The diagnostics register test's rows (xgbe_diag.cpp): read/write bits by generation.
    static std::span<const Register<XgbeModel>> diagRegisterRows();
    void diagMaskedWritten(RegisterAccess& a, std::uint32_t old);
    // A link reset puts those rows back to their defaults, as a device reset does.
    void resetDiagRegisters();
    // EEC's presence bit under `eec_present_late_reads`: armed by an EERD read of word 0, cleared on
    // that many EEC reads.
    void armEecPresenceLate(std::uint32_t word);
    std::uint32_t eecPresenceLate(std::uint32_t eec);
    std::int64_t eecPresenceLateReads_ = 0;
    void applyLinkSettings(ModelParams& params);
    static SettingsDoc linkSettingsDoc();
    void resetLink();
    bool hasLinkPipeline() const;
    // The copper link of the t104 and t105: the speeds the port's PHY advertises and the speeds of
    // whatever the wire connects it to (wire_ability bits).
    bool hasCopperLink() const;
    std::uint32_t copperAbilities() const;
    // The t106's line: through the board's copper PHY where the MDIO bus has one (its link registers and
    // alarms report it; LINKS shows the MAC's side), else through the internal PHY (LINKS reports it).
    bool isT106() const;
    bool hasT106CopperPhy() const;
    std::uint32_t t106Abilities() const;
    // The partner of a copper port or a t106 port: the wire's, or `copper_partner` or `phy_link` while the
    // wire is "partner".
    std::uint32_t linePartnerAbilities() const;
    // Whether the internal PHY's partner negotiates: the wire's partner where the line is the internal
    // PHY's and the wire names one, else `internal_an`.
    bool internalPartnerNegotiates() const;
    // Side-band register `reg` as a read finds it: the internal PHY's negotiation is no longer complete
    // once the wire has taken its partner away.
    std::uint32_t internalPhyRead(std::uint32_t reg, std::uint32_t stored) const;
    // The link-change cause: EICR bit 20, or the copper PHY's link alarm on a t106 board that has one
    // (a powered-down PHY raises none).
    void raiseLinkChange();
    void raisePhyLinkAlarm();
    void raiseCauses(std::uint32_t causes);
    // The t101 and t102 negotiation shows a while after its restart: the link is looked at again then.
    void watchNegotiation();
    void autoc2Written(RegisterAccess& a, std::uint32_t old);
    // The wire's say on the partner: none while the port's own knobs describe it, 0 without one.
    std::optional<std::uint32_t> wirePartner() const;
    void copperPhyAdvertisement();
    std::uint32_t partnerAbilities() const;
    bool negotiationStarted() const;
    LinkState linkState() const;
    std::uint32_t autocReset(unsigned index) const;
    void autocWritten(RegisterAccess& a, std::uint32_t old);
    std::uint32_t linksRead(RegisterAccess& a);
    std::uint32_t anlpRead(RegisterAccess& a);
    std::uint32_t linkStatus2Read(RegisterAccess& a);
    std::uint32_t pcsLinkStatusRead(RegisterAccess& a);
    std::uint32_t pcsPartnerRead(RegisterAccess& a);
    bool anRestarted_ = true; // from power-on
    std::uint64_t anRestartNs_ = 0;
    std::optional<VirtualClock::EventId> anStartEvent_;
    // The link and the offered abilities as last looked at (linkMayHaveChanged); the first look, at
    // attach, raises nothing.
    bool linkLooked_ = false;
    LinkState linkSeen_;
    std::uint32_t offeredSeen_ = 0;

    // The IEEE 1588 clock and its stamp latches (xgbe_timesync.cpp). The data path latches a stamp when
    // a stamped frame leaves (transmit) or a time-sync frame arrives (receive, with the frame's sequence
    // id); false when stamping is off or a stamp is still held.
  public:
    std::uint64_t systemTime();
    bool latchTxTimestamp();
    bool latchRxTimestamp(std::uint16_t sequenceId);
    // The data path's hook: a time-sync frame leaving (transmit) or taken in latches its stamp.
    void stampTimesyncFrame(std::span<const std::uint8_t> frame, bool transmit);

  private:
    static std::span<const Register<XgbeModel>> timesyncRegisterRows();
    void resetTimesync();
    // Brings the time up to now at the rate `increment` gives (none while `held`).
    void settleTimesync(std::uint32_t increment, bool held);
    void settleTimesync();
    void stepTime(std::uint64_t magnitude, bool negative);
    bool latchTimestamp(std::uint32_t control, std::uint32_t low, std::uint32_t high);
    std::uint32_t txStampHighRead(RegisterAccess& a);
    std::uint32_t rxStampHighRead(RegisterAccess& a);
    std::uint32_t timeLowRead(RegisterAccess& a);
    std::uint32_t timeHighRead(RegisterAccess& a);
    void timeLowWritten(RegisterAccess& a, std::uint32_t old);
    void timeHighWritten(RegisterAccess& a, std::uint32_t old);
    void incrementWritten(RegisterAccess& a, std::uint32_t old);
    void auxControlWritten(RegisterAccess& a, std::uint32_t old);
    void adjustLowWritten(RegisterAccess& a, std::uint32_t old);
    void adjustHighWritten(RegisterAccess& a, std::uint32_t old);
    std::uint64_t tsyncTime_ = 0;     // the time at tsyncAnchorNs_
    std::uint64_t tsyncAnchorNs_ = 0; // the virtual time the count last caught up to
    std::uint32_t tsyncTimeHigh_ = 0; // the upper half taken with the last read of the low word

    // The virtual functions of the t102 on and their mailbox (xgbe_sriov.h).
  public:
    XgbeSriov& sriov() { return sriov_; }

  private:
    void describeSriov(FunctionSpec& spec, ModelParams& params);
    XgbeSriov sriov_{regs_};
    // The bypass controller (xgbe_bypass.cpp): it samples the data line on each rising clock between a
    // start (data falling while the clock is high) and a stop (data rising while the clock is high),
    // answers on the data-in pin, and acts on the 32-bit word at the stop.
  public:
    static constexpr unsigned kBypassEepromBytes = 256;
    static constexpr unsigned kBypassLogEntries = 44;
    struct BypassEepromWrite {
        std::uint8_t address = 0;
        std::uint8_t value = 0;
        bool operator==(const BypassEepromWrite&) const = default;
    };
    bool hasBypass() const;
    std::uint32_t bypassControl(unsigned index) const { return bypassControl_[index & 1]; }
    std::uint8_t bypassEeprom(unsigned address) const { return bypassEeprom_[address % kBypassEepromBytes]; }
    void setBypassEeprom(unsigned address, std::uint8_t value) {
        bypassEeprom_[address % kBypassEepromBytes] = value;
    }
    // Words the controller received whole, in order, and the EEPROM bytes it wrote.
    const std::vector<std::uint32_t>& bypassWords() const { return bypassWords_; }
    const std::vector<BypassEepromWrite>& bypassEepromWrites() const { return bypassEepromWrites_; }

  private:
    static SettingsDoc bypassSettingsDoc();
    void applyBypassSettings(ModelParams& params);
    void makeBypass();
    void esdpWritten(RegisterAccess& a, std::uint32_t old);
    void sdpWritten(RegisterAccess& a, std::uint32_t old);
    std::uint32_t bypassPinsRead(std::uint32_t esdp) const;
    std::uint32_t bypassResponse(std::uint32_t command) const;
    void bypassWordReceived(std::uint32_t word);
    std::uint32_t bypassControl_[2] = {};
    std::uint8_t bypassEeprom_[kBypassEepromBytes] = {};
    std::uint8_t bypassAddress_ = 0; // the EEPROM byte a read answers with
    bool bypassClock_ = false;       // the lines as last driven
    bool bypassData_ = false;
    bool bypassInFrame_ = false;
    unsigned bypassBits_ = 0;
    std::uint32_t bypassShift_ = 0;
    std::uint32_t bypassAnswer_ = 0;
    std::vector<std::uint32_t> bypassWords_;
    std::vector<BypassEepromWrite> bypassEepromWrites_;

    // Streamsort flow filters and the queue filters of the receive path (xgbe_stsr.cpp): the table
    // entries by the hash register's value, the command each was added with.
  public:
    struct StsrEntry {
        std::uint32_t command = 0; // the add command: flow type, queue, pool
        std::uint32_t addrA = 0, addrB = 0, ports = 0, vlanFlex = 0;
        std::uint32_t innerMac = 0, tunnel = 0, tniVni = 0; // the tunnel fields (tunnel mode)
    };
    const std::map<std::uint32_t, StsrEntry>& stsrEntries() const { return stsrEntries_; }
    unsigned stsrInitialisations() const { return stsrInits_; }
    // The queue a received frame is steered to by the EtherType filters and the FCoE redirection table
    // (-1: none of them takes it, the frame goes by the other filters).
    int steerQueue(std::span<const std::uint8_t> frame) const;
    // The first enabled EtherType filter of the frame's EtherType (-1: none), which its write-back names.
    int etherTypeFilter(std::span<const std::uint8_t> frame) const;
    // FCoE (xgbe_fcoe.cpp): the FC CRC and trailer the transmit offload appends to an FCoE frame (other
    // frames stay as they are); the receive queue the redirection table gives an FCoE frame (-1: not
    // FCoE, or the redirection is off); whether the exchange id is chosen the legacy way.
    void appendFcoeTrailer(std::vector<std::uint8_t>& frame) const;
    int fcoeRedirectQueue(std::span<const std::uint8_t> frame) const;
    bool fcoeLegacyMode() const;

  private:
    static std::span<const Register<XgbeModel>> stsrRegisterRows();
    static SettingsDoc stsrSettingsDoc();
    void applyStsrSettings(ModelParams& params);
    void stsrControlWritten(RegisterAccess& a, std::uint32_t old);
    void stsrCommandWritten(RegisterAccess& a, std::uint32_t old);
    std::map<std::uint32_t, StsrEntry> stsrEntries_;
    unsigned stsrInits_ = 0;

    // The IPsec association tables behind their index registers (xgbe_ipsec.cpp).
  public:
    static constexpr unsigned kIpsecAddresses = 128;
    static constexpr unsigned kIpsecAssociations = 1024;
    struct IpsecKey {
        std::uint32_t key[4] = {}, salt = 0, mode = 0;
    };
    struct IpsecSpi {
        std::uint32_t spi = 0, address = 0; // as the registers hold them (the SPI byte-swapped)
    };
    const std::array<std::uint32_t, 4>& ipsecAddress(unsigned entry) const { return ipsecAddresses_[entry]; }
    const IpsecSpi& ipsecSpi(unsigned entry) const { return ipsecSpis_[entry]; }
    const IpsecKey& ipsecRxKey(unsigned entry) const { return ipsecRxKeys_[entry]; }
    const IpsecKey& ipsecTxKey(unsigned entry) const { return ipsecTxKeys_[entry]; }
    unsigned ipsecStores() const { return ipsecStores_; }

  private:
    static std::span<const Register<XgbeModel>> ipsecRegisterRows();
    static SettingsDoc ipsecSettingsDoc();
    void applyIpsecSettings(ModelParams& params);
    void makeIpsec();
    void ipsecRxIndexWritten(RegisterAccess& a, std::uint32_t old);
    void ipsecTxIndexWritten(RegisterAccess& a, std::uint32_t old);
    std::vector<std::array<std::uint32_t, 4>> ipsecAddresses_;
    std::vector<IpsecSpi> ipsecSpis_;
    std::vector<IpsecKey> ipsecRxKeys_;
    std::vector<IpsecKey> ipsecTxKeys_;
    unsigned ipsecStores_ = 0;

    // The hardware the diagnostics check (xgbe_diag_hw.cpp): the packet buffers behind their access
    // windows with ECC control, the fan on SDP1, DMACR and the firmware's reset count.
  public:
    // A packet-buffer dword as the memory holds it (region 0 receive, 1 transmit; 0 past its end).
    std::uint32_t fifoWord(unsigned region, std::uint32_t dword) const;

  private:
    static std::span<const Register<XgbeModel>> diagHwRegisterRows();
    static std::span<const Setting<XgbeSettings>> diagHwSettings();
    void makeFifos();
    void resetDiagHw(bool powerOn);
    void diagHwPhy();
    void fifoAccessWritten(RegisterAccess& a, std::uint32_t old);
    void fifoDataWritten(RegisterAccess& a, std::uint32_t old);
    void fifoEccWritten(RegisterAccess& a, std::uint32_t old);
    void dmacrWritten(RegisterAccess& a, std::uint32_t old);
    std::uint32_t fwResetCountRead(RegisterAccess& a);
    std::uint32_t fanPins(std::uint32_t esdp) const;
    std::vector<std::uint32_t> fifo_[2];
    std::uint8_t fifoDirty_[2] = {}; // window dwords written since the last strobe
    bool fifoEccLatched_[2] = {};
    std::uint32_t fwResets_ = 0;

    // The SR-IOV test's link and pool path (xgbe_diag_iov.cpp).
  public:
    // The DMA engine hands over each frame the loop brings back from transmit queue `txQueue` once the
    // receive side chose `rxQueue` for it: between two pools it picks up `vf_switch_fault`. False: the
    // frame is lost (it left from `vf_lost_pool`).
    bool poolSwitched(unsigned txQueue, unsigned rxQueue, std::vector<std::uint8_t>& frame) const;

  private:
    static SettingsDoc diagIovSettingsDoc();
    void applyDiagIovSettings(ModelParams& params);
    // LINKS bits 29:28 while the MAC loops back with its link forced up (AUTOC bit 0 on the t101 and
    // t102, MACC bit 0 later); 0 when it is not.
    std::uint32_t forcedLoopbackSpeed() const;

    // Receive steering by flow (five-tuple filters, Streamsort signature and perfect filters) and the
    // NVGRE and VXLAN tunnels: their parsing and the inner checksums checked on receive (xgbe_tunnel.cpp).
  public:
    struct FlowVerdict {
        int queue = -1;              // -1: no flow filter takes the frame
        std::uint32_t errorBits = 0; // for the advanced status/error word
        bool tunnelled = false;      // an NVGRE or VXLAN frame whose inner headers were checked
    };
    FlowVerdict inspectFlow(std::span<const std::uint8_t> frame) const;

  private:
    // The queue the five-tuple filters give the IPv4 packet at `ip` (layer 4 at `l4`, its end at `end`;
    // `ipProtocol` its protocol number).
    int fiveTupleQueue(std::span<const std::uint8_t> frame, std::size_t ip, std::size_t l4, std::size_t end,
                       std::uint8_t ipProtocol) const;

    // Interrupt causes and their delivery (xgbe_diag_int.cpp): the MSI-X side for tests.
  public:
    const common::MsixVectors& msix() const { return msix_; }

  private:
    static std::span<const Register<XgbeModel>> interruptRegisterRows();
    static std::span<const Setting<XgbeSettings>> interruptSettings();
    void describeInterrupts(FunctionSpec& spec);
    void attachInterrupts();
    void eicsWritten(RegisterAccess& a, std::uint32_t old);
    void eimsWritten(RegisterAccess& a, std::uint32_t old);
    void eimcWritten(RegisterAccess& a, std::uint32_t old);
    std::uint32_t pbaclRead(RegisterAccess& a);
    // The EICR causes that belong to an MSI-X vector, and the host signalled for causes set and unmasked.
    std::uint32_t vectorCauses(unsigned vector) const;
    void signalCauses(std::uint32_t causes);
    // The queue the Streamsort tables steer a plain IPv4 frame to (xgbe_stsr_steer.cpp): its IPv4
    // header at `ip`, its layer 4 from `l4` to `end`; -1 when no entry takes it.
    int stsrFlowQueue(std::span<const std::uint8_t> frame, std::size_t ip, std::size_t l4, std::size_t end,
                      std::uint8_t protocol) const;
};

// The Streamsort hash of a flow's first dword and the XOR of its other dwords under the bucket and
// signature keys: the signature in bits 30:16, the bucket in bits 14:0 (key bits set in both keys feed
// both). With a signature key of 0, bits 12:0 are the perfect-match bucket hash.
std::uint32_t StreamsortHash(std::uint32_t first, std::uint32_t fold, std::uint32_t bucketKey,
                             std::uint32_t signatureKey);

// Registers "xgbe".
void RegisterXgbeModels();

} // namespace hwasim::xgbe
