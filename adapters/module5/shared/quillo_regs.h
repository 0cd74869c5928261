// Registers of the 40-gigabit controllers that the shared code touches: offsets in the device's register
// space and the fields the code reads. Each register is named once here.
#pragma once
#include "hwatypes.h"

// ---- admin queue register sets (PF queue, Tools queue, VF queue) ----
// PF's own queue.
#define QUILLO_PF_ATQBAL 0x80000u
#define QUILLO_PF_ATQBAH 0x80100u
#define QUILLO_PF_ATQLEN 0x80200u
#define QUILLO_PF_ATQH 0x80300u
#define QUILLO_PF_ATQT 0x80400u
#define QUILLO_PF_ARQBAL 0x80080u
#define QUILLO_PF_ARQBAH 0x80180u
#define QUILLO_PF_ARQLEN 0x80280u
#define QUILLO_PF_ARQH 0x80380u
#define QUILLO_PF_ARQT 0x80480u
// The PF's second queue, the one a tool uses beside an operating-system driver.
#define QUILLO_TOOLS_ATQBAL 0x80040u
#define QUILLO_TOOLS_ATQBAH 0x80140u
#define QUILLO_TOOLS_ATQLEN 0x80240u
#define QUILLO_TOOLS_ATQH 0x80340u
#define QUILLO_TOOLS_ATQT 0x80440u
#define QUILLO_TOOLS_ARQBAL 0x800C0u
#define QUILLO_TOOLS_ARQBAH 0x801C0u
#define QUILLO_TOOLS_ARQLEN 0x802C0u
#define QUILLO_TOOLS_ARQH 0x803C0u
#define QUILLO_TOOLS_ARQT 0x804C0u
// A virtual function's queue.
#define QUILLO_VF_ATQBAL 0x7C00u
#define QUILLO_VF_ATQBAH 0x7800u
#define QUILLO_VF_ATQLEN 0x6800u
#define QUILLO_VF_ATQH 0x6400u
#define QUILLO_VF_ATQT 0x8400u
#define QUILLO_VF_ARQBAL 0x6C00u
#define QUILLO_VF_ARQBAH 0x6000u
#define QUILLO_VF_ARQLEN 0x8000u
#define QUILLO_VF_ARQH 0x7400u
#define QUILLO_VF_ARQT 0x7000u
// The PF's side of each VF's queue: the PF programs VF v's rings at base + 4 × v (VFs 0-127).
#define QUILLO_PF_VF_ATQBAL 0x80800u
#define QUILLO_PF_VF_ATQBAH 0x81000u
#define QUILLO_PF_VF_ATQLEN 0x81800u
#define QUILLO_PF_VF_ATQH 0x82000u
#define QUILLO_PF_VF_ATQT 0x82800u
#define QUILLO_PF_VF_ARQBAL 0x80C00u
#define QUILLO_PF_VF_ARQBAH 0x81400u
#define QUILLO_PF_VF_ARQLEN 0x81C00u
#define QUILLO_PF_VF_ARQH 0x82400u
#define QUILLO_PF_VF_ARQT 0x82C00u
#define QUILLO_PF_VF_AQ_STRIDE 4u
#define QUILLO_PF_VF_AQ_COUNT 128u
// Length registers: entry count in the low bits, bit 31 enabled; the send queue's bit 30 critical error.
#define QUILLO_AQ_LEN_ENABLE 0x80000000u
#define QUILLO_AQ_LEN_CRITICAL 0x40000000u
#define QUILLO_AQ_LEN_ENTRIES_MASK 0x3FFu
// Bits 31:28 of a length register: any of them set means someone programmed the queue.
#define QUILLO_AQ_LEN_STATE_MASK 0xF0000000u
// The receive queue head's index bits.
#define QUILLO_ARQH_MASK 0x3FFu

// ---- clocks ----
#define QUILLO_FREE_RUNNING_TIMER 0x881BCu // 32-bit microsecond counter

// ---- identity ----
#define QUILLO_PF_PORT_NUMBER 0x1C0480u // bits 1:0 the PF's port
#define QUILLO_PF_PORT_MASK 0x3u
#define QUILLO_GLPCI_FUNCTION_MODE 0xBE4A8u // bit 4: function numbers are 8 bits wide
#define QUILLO_FUNCTION_MODE_WIDE_IDS 0x10u
#define QUILLO_PF_FUNCTION_ID 0x9C000u
#define QUILLO_PF_FUNCTION_ID_WIDE_MASK 0xFFu
#define QUILLO_PF_FUNCTION_ID_NARROW_MASK 0x7u
// Bit 0 set on a debug firmware build, bit 1 set before a reset on the emulation platform.
#define QUILLO_GL_FW_DEBUG 0x78E8Cu
#define QUILLO_FW_DEBUG_BUILD 0x1u
#define QUILLO_FW_DEBUG_EMU_RESET 0x2u

// ---- resets ----
#define QUILLO_RESET_CONTROL 0xB8180u // bits 5:0 global reset delay in 100 ms units
#define QUILLO_RESET_DELAY_MASK 0x3Fu
#define QUILLO_GLGEN_RSTAT 0xB8188u // bits 1:0 non-zero while a global reset runs
#define QUILLO_RSTAT_IN_PROGRESS 0x3u
#define QUILLO_GLNVM_ULD 0xB6008u // bits 4:3 core and global firmware modules done
#define QUILLO_ULD_CORE_DONE 0x8u
#define QUILLO_ULD_GLOBAL_DONE 0x10u
#define QUILLO_PF_CONTROL 0x92400u // bit 0 PF software reset, reads 1 until it ends
#define QUILLO_PF_CONTROL_SWR 0x1u

// ---- queue and vector allocation ----
#define QUILLO_PFLAN_QALLOC 0x1C0400u  // bits 10:0 first queue, 26:16 last queue, 31 valid
#define QUILLO_PF_VT_PFALLOC 0x1C0500u // bits 7:0 first VF, 15:8 last VF, 31 valid
#define QUILLO_ALLOC_VALID 0x80000000u
#define QUILLO_GLPCI_CNF2 0xBE494u // bits 12:2 PF vectors, 23:13 VF vectors

// ---- quiescing ----
#define QUILLO_PFINT_ICR0_ENA 0x38800u
#define QUILLO_PFINT_ICR0 0x38780u          // other-causes cause register, cleared by the read
#define QUILLO_PFINT_ICR0_INTEVENT 0x1u     // an interrupt was raised
#define QUILLO_PFINT_ICR0_SWINT 0x80000000u // software interrupt
#define QUILLO_PFINT_DYN_CTL0 0x38480u      // other-causes vector's control; the hardware clears it
#define QUILLO_PFINT_DYN_CTL0_INTENA 0x1u
#define QUILLO_PFINT_DYN_CTL0_SWINT_TRIG 0x4u
#define QUILLO_PFINT_DYN_CTLN 0x34800u // + 4 × vector
#define QUILLO_PFINT_LNKLST0 0x38500u
#define QUILLO_PFINT_LNKLSTN 0x35000u  // + 4 × vector
#define QUILLO_VPINT_LNKLST0 0x2A800u  // + 4 × VF
#define QUILLO_VPINT_LNKLST0_COUNT 128u // one per VF of the device
#define QUILLO_VPINT_LNKLSTN 0x25000u  // + 4 × vector
#define QUILLO_VPINT_LNKLSTN_COUNT 512u // the VFs' vectors beyond their first
#define QUILLO_QINT_TQCTL 0x3C000u     // + 4 × queue
#define QUILLO_QTX_ENA 0x100000u       // + 4 × queue
#define QUILLO_QINT_RQCTL 0x3A000u     // + 4 × queue
#define QUILLO_QRX_ENA 0x120000u       // + 4 × queue
#define QUILLO_DYN_CTLN_CLEARPBA 0x18u // the value that leaves a vector masked
#define QUILLO_LNKLST_EOL 0x7FFu       // end of an interrupt's cause list
// Transmit queue pre-disable: one register per block of 128 queues.
#define QUILLO_GLLAN_TXPRE_QDIS 0xE6500u
#define QUILLO_TXPRE_QDIS_QINDX_MASK 0x7FFu
#define QUILLO_TXPRE_QDIS_SET_QDIS 0x40000000u
#define QUILLO_TXPRE_QDIS_CLEAR_QDIS 0x80000000u
#define QUILLO_TXPRE_QDIS_BLOCK 128u

// ---- boot agent ----
#define QUILLO_GLLAN_RCTL_0 0x12A500u // bit 0 written 1 when the PXE mode is cleared
#define QUILLO_PXE_MODE_CLEARED 0x1u

// ---- fixed settings (quillo_configure_hw) ----
#define QUILLO_PFS 16u // the device's PFs: the per-PF arrays below hold one register each
#define QUILLO_GLQF_PCNT_RESET_A 0xC0800u // + 4 × PF
#define QUILLO_GLQF_PCNT_RESET_B 0xC0C00u // + 4 × PF
#define QUILLO_GLQF_PCNT_RESET_C 0xC0B00u // + 4 × PF
#define QUILLO_GL_SETTING_A 0x442F0u      // bits 3:0
#define QUILLO_GL_SETTING_B 0xAE080u      // bits 3:0
#define QUILLO_RX_CTL_AUTOLOAD 0x246280u  // receive-control register written after the NVM autoload

// ---- NVM and shadow RAM ----
#define QUILLO_GLNVM_GENERAL 0xB6100u // bits 7:5 SR size exponent; bits 0 and 25: autoload done
#define QUILLO_GLNVM_SR_SIZE_SHIFT 5u
#define QUILLO_GLNVM_SR_SIZE_MASK 0x7u
#define QUILLO_GLNVM_AUTOLOAD_DONE 0x02000001u
#define QUILLO_FLASH_ACCESS 0xB6108u // bit 6 set while the flash holds a valid image
#define QUILLO_FLASH_ACCESS_VALID_IMAGE 0x40u
#define QUILLO_GLNVM_SRCTL 0xB6110u // bit 31 done, bit 30 start, bits 28:14 word address
#define QUILLO_SRCTL_DONE 0x80000000u
#define QUILLO_SRCTL_START 0x40000000u
#define QUILLO_SRCTL_ADDR_SHIFT 14u
#define QUILLO_SRCTL_WRITE 0x20000000u     // with start: the word in QUILLO_SR_DATA goes into the SR
#define QUILLO_SRCTL_ADDR_MASK 0x1FFFC000u // bits 28:14, so at most word 0x7FFF
#define QUILLO_SRCTL_MAX_WORD 0x7FFFu
#define QUILLO_SR_DATA 0xB6114u // bits 31:16 the word read; bits 15:0 the word to write
#define QUILLO_SR_DATA_SHIFT 16u

// ---- ports and LEDs ----
#define QUILLO_PRTGEN_CNF 0xB8120u // + 4 × port; bit 0 set when the port is off
#define QUILLO_GPIO_CTL 0x88100u   // + 4 × pin
#define QUILLO_GPIO_CTL_PORT_MASK 0x3u
#define QUILLO_GPIO_CTL_PIN_DIR 0x8u
#define QUILLO_GPIO_CTL_LED_BLINK 0x800u
#define QUILLO_GPIO_CTL_LED_MODE_SHIFT 12u
#define QUILLO_GPIO_CTL_LED_MODE_MASK 0x1F000u
#define QUILLO_LED_FIRST_PIN 22u
#define QUILLO_LED_LAST_PIN 29u

// ---- register routes and the Tools admin queue ----
#define QUILLO_TOOLS_PF_SELECT 0x9C4F8u // bits 3:0 the PF that uses the Tools admin queue
#define QUILLO_TOOLS_PF_SELECT_MASK 0xFu
#define QUILLO_GLGEN_PF_COUNT 0x1C0AB4u // readable, neither 0 nor all ones, whatever the route
// The PCI configuration window onto the registers: address and data dwords, and the enable bit.
#define QUILLO_PCI_CSR_WINDOW_ADDRESS_DWORD 38u
#define QUILLO_PCI_CSR_WINDOW_DATA_DWORD 39u
#define QUILLO_PCI_CSR_WINDOW_ENABLE 0x80000000u

// ---- flash window, identification and the host's flash interface ----
#define QUILLO_PCI_BAR_CONTROL 0xBE484u // bit 3 flash exposed in the register BAR; 5:4 and 8:6 place it
#define QUILLO_BAR_CONTROL_FLASH_EXPOSED 0x8u
#define QUILLO_BAR_CONTROL_PLACEMENT_MASK 0x30u // bits 5:4
#define QUILLO_BAR_CONTROL_PLACEMENT_HIGH 0x20u // 10b: the window sits 8 MB into the BAR
#define QUILLO_BAR_CONTROL_SIZE_SHIFT 6u        // bits 8:6: (1 << code) × 64 KB of flash window
#define QUILLO_BAR_CONTROL_SIZE_MASK 0x1C0u
#define QUILLO_BAR_CONTROL_SIZE_8M 7u
#define QUILLO_BAR_SIZE_UNIT 0x10000u
#define QUILLO_FLASH_WINDOW_OFFSET 0x400000u      // the window after the 4 MB register space
#define QUILLO_FLASH_WINDOW_OFFSET_HIGH 0x800000u // ... or after 8 MB
#define QUILLO_FLASHID 0xB6104u                   // bits 15:0 the flash id with its two bytes swapped
#define QUILLO_FLASHID_MASK 0xFFFFu
// QUILLO_FLASH_ACCESS (0xB6108): the bit-banged serial interface and its grant.
#define QUILLO_FLASH_ACCESS_CLOCK 0x1u
#define QUILLO_FLASH_ACCESS_CHIP_SELECT 0x2u // 1 = deselected
#define QUILLO_FLASH_ACCESS_DATA_OUT 0x4u
#define QUILLO_FLASH_ACCESS_DATA_IN 0x8u
#define QUILLO_FLASH_ACCESS_DATA_IN_SHIFT 3u
#define QUILLO_FLASH_ACCESS_REQUEST 0x10u
#define QUILLO_FLASH_ACCESS_GRANT 0x20u
#define QUILLO_FLASH_ACCESS_BUSY 0x40000000u // FL_BUSY: an erase or program of the flash is running
// The host's register erases: a 4 KB sector (its number from bit 18) or the whole flash.
#define QUILLO_FLASH_ACCESS_SECTOR_SHIFT 18u
#define QUILLO_FLASH_ACCESS_SECTOR_MAX 0x7FFu // bits 28:18: the 4 KB sector a sector erase names
#define QUILLO_FLASH_ACCESS_SECTOR_ERASE 0x20000000u
#define QUILLO_FLASH_ACCESS_CHIP_ERASE 0x80000000u
// The EMP's byte writer of the flash (blank NVM or a debug firmware): control and data.
#define QUILLO_EMP_FLASH_CONTROL 0xB6120u
#define QUILLO_EMP_FLASH_ADDRESS_MASK 0xFFFFFFu // bits 23:0 the flash byte address
#define QUILLO_EMP_FLASH_WRITE 0x05000000u      // bits 24 and 26 together start a byte write
#define QUILLO_EMP_FLASH_NOT_READY 0x48000000u  // bit 27 or bit 30: still working
#define QUILLO_EMP_FLASH_DONE 0x80000000u       // ready before a write, done after it
#define QUILLO_EMP_FLASH_DATA 0xB6124u          // bits 7:0 the byte to write
// The second generation's SPI controller in front of the flash.
#define QUILLO_SPI_COMMAND 0xB7020u
#define QUILLO_SPI_COMMAND_BUSY 0x80000000u
#define QUILLO_SPI_COMMAND_READ 0x80000003u // | the dword count << 8
#define QUILLO_SPI_COMMAND_READ_COUNT_SHIFT 8u
#define QUILLO_SPI_COMMAND_WRITE 0xC0000003u // a write or a sector erase
#define QUILLO_SPI_STATUS 0xB7024u
#define QUILLO_SPI_STATUS_SIZE_MISMATCH 0x40000000u
#define QUILLO_SPI_STATUS_ERROR 0x80000000u
#define QUILLO_SPI_OPERATION 0xB70F4u
#define QUILLO_SPI_OPERATION_READ 0x11000u
#define QUILLO_SPI_OPERATION_WRITE 0x21000u
#define QUILLO_SPI_OPERATION_SECTOR_ERASE 0x41000u
#define QUILLO_SPI_ADDRESS 0xB70F8u
#define QUILLO_SPI_SIZE 0xB70FCu
#define QUILLO_SPI_SIZE_SECTOR_ERASE 16u
#define QUILLO_SPI_WRITE_FIFO 0xB7100u
#define QUILLO_SPI_READ_FIFO 0xB7300u
#define QUILLO_SPI_FIFO_BYTES 64u

// ---- the adapter open ----
#define QUILLO_FW_STATE 0x83048u // bits 23:16 the firmware state code
#define QUILLO_FW_STATE_SHIFT 16u
#define QUILLO_FW_STATE_MASK 0xFFu
#define QUILLO_MAC_FRAME_SIZE 0x1E2140u // bits 31:16 the maximum frame size
#define QUILLO_MAC_FRAME_SIZE_SHIFT 16u
#define QUILLO_PFLAN_QALLOC_FIRST_MASK 0x7FFu // QALLOC bits 10:0 first queue
#define QUILLO_PFLAN_QALLOC_LAST_SHIFT 16u    // QALLOC bits 26:16 last queue
#define QUILLO_PFLAN_QALLOC_LAST_MASK 0x7FFu
#define QUILLO_GLPCI_CNF2_PF_VECTORS_SHIFT 2u // CNF2 bits 12:2 the PF's first vector
#define QUILLO_GLPCI_CNF2_PF_VECTORS_MASK 0x7FFu
#define QUILLO_GLPCI_CNF2_VF_VECTORS_SHIFT 13u // CNF2 bits 23:13 the VFs' vector count
#define QUILLO_GLPCI_CNF2_VF_VECTORS_MASK 0x7FFu
#define QUILLO_PF_VT_PFALLOC_FIRST_MASK 0xFFu // PFALLOC bits 7:0 first VF
#define QUILLO_PF_VT_PFALLOC_LAST_SHIFT 8u    // PFALLOC bits 15:8 last VF
#define QUILLO_GLPCI_OPEN_CONTROL 0xBE480u    // bit 13 cleared when a PF opens for transmit/receive
#define QUILLO_GLPCI_OPEN_CONTROL_CLEARED 0x2000u

// ---- external PHYs ----
#define QUILLO_I2C_PARAMS 0x881ACu // + 4 × port; bits 7:5 set at open with MDIO port mode 2
#define QUILLO_I2C_PARAMS_OPEN_BITS 0xE0u
// The sideband fabric of the second generation: a command names a register behind a destination, the data
// register carries the value; the command reads back busy and two error bits.
#define QUILLO_SB_OCFAB_COMMAND 0xBE708u
#define QUILLO_SB_OCFAB_DATA 0xBE70Cu
#define QUILLO_SB_OCFAB_REGISTER_MAX 0xFFFFu
#define QUILLO_SB_OCFAB_PORT_SHIFT 16u
#define QUILLO_SB_OCFAB_DESTINATION_SHIFT 28u
#define QUILLO_SB_OCFAB_DESTINATION_MAX 7u
#define QUILLO_SB_OCFAB_BUSY 0x80000000u
#define QUILLO_SB_OCFAB_ERROR 0x000C0000u
// The I2C master's bit-banged lines in QUILLO_I2C_PARAMS: the enable, the outputs and their drive-off
// bits, and the levels read back.
#define QUILLO_I2C_BB_ENABLE 0x100u
#define QUILLO_I2C_BB_CLOCK_OUT 0x200u
#define QUILLO_I2C_BB_DATA_OUT 0x400u
#define QUILLO_I2C_BB_DATA_RELEASE 0x800u
#define QUILLO_I2C_BB_DATA_IN 0x1000u
#define QUILLO_I2C_BB_CLOCK_RELEASE 0x2000u
#define QUILLO_I2C_BB_CLOCK_IN 0x4000u
// Read after each bit-banged write so that the write reaches the lines before the next delay.
#define QUILLO_I2C_BB_POST_REGISTER 0xB612Cu
// The I2C master's word command, one per I2C port: data, register, device select, read, ready, error.
#define QUILLO_I2C_COMMAND 0x881E0u // + 4 × port
#define QUILLO_I2C_PORTS 4u
#define QUILLO_I2C_COMMAND_DATA_MASK 0xFFFFu
#define QUILLO_I2C_COMMAND_REGISTER_SHIFT 16u
#define QUILLO_I2C_COMMAND_REGISTER_MASK 0x00FF0000u
#define QUILLO_I2C_COMMAND_DEVICE_SHIFT 24u
#define QUILLO_I2C_COMMAND_DEVICE_MASK 0x07000000u
#define QUILLO_I2C_COMMAND_READ 0x08000000u
#define QUILLO_I2C_COMMAND_READY 0x20000000u
#define QUILLO_I2C_COMMAND_ERROR 0x80000000u
// PHY address select bit 0: the port has an external PHY on its I2C lines.
#define QUILLO_PHY_ADDRESS_SELECT_I2C_PHY 0x1u
#define QUILLO_PHY_ADDRESS_SELECT 0x881C0u // + 4 × MDIO port; port n's PHY address in bits 5n+9:5n+5
#define QUILLO_PHY_ADDRESS_SELECT_FIRST_SHIFT 5u
#define QUILLO_PHY_ADDRESS_WIDTH 5u
#define QUILLO_PHY_ADDRESS_MASK 0x1Fu
#define QUILLO_PHY_ADDRESS_SELECT_PORT_MASK 0x1Eu // bits 4:1: the ports with an external PHY
// The MDIO master, one per MDIO port: a frame is started by writing its command word with the busy bit.
#define QUILLO_MDIO_COMMAND 0x8818Cu // + 4 × MDIO port
#define QUILLO_MDIO_DATA 0x8819Cu    // + 4 × MDIO port; bits 15:0 data to write, 31:16 data read
#define QUILLO_MDIO_PORTS 4u
#define QUILLO_MDIO_REGISTER_SHIFT 16u // clause 22 register, or clause 45 device address (bits 20:16)
#define QUILLO_MDIO_PHY_ADDRESS_SHIFT 21u
#define QUILLO_MDIO_FIELD_MASK 0x1Fu // the 5-bit PHY address, register and device address fields
#define QUILLO_MDIO_BUSY 0x40000000u
#define QUILLO_MDIO_DATA_READ_SHIFT 16u
#define QUILLO_MDIO_DATA_WRITE_MASK 0xFFFFu
// Operation, start code, busy and clause-45 bits of each frame.
#define QUILLO_MDIO_CLAUSE22_READ 0x58000000u
#define QUILLO_MDIO_CLAUSE22_WRITE 0x54000000u
#define QUILLO_MDIO_CLAUSE45_ADDRESS 0xC0000000u
#define QUILLO_MDIO_CLAUSE45_READ 0xCC000000u
#define QUILLO_MDIO_CLAUSE45_WRITE 0xC4000000u

// ---- link ----
#define QUILLO_PRTPM_EEE_STAT 0x1E4320u // bit 31 transmit LPI, bit 30 receive LPI
#define QUILLO_EEE_STAT_TX_LPI 0x80000000u
#define QUILLO_EEE_STAT_RX_LPI 0x40000000u
// The MAC's link report: bit 30 link up, bits 29:27 the speed code (no port offset).
#define QUILLO_PRTMAC_LINK_STATUS 0x1E2420u
#define QUILLO_LINK_STATUS_UP 0x40000000u
#define QUILLO_LINK_STATUS_SPEED_SHIFT 27u
#define QUILLO_LINK_STATUS_SPEED_MASK 0x7u
// Flow control, each + 4 × port: transmit pause enables (bits 4:3, 0x08 = pause frames on), receive pause
// (0x04 off, 0x08 on), and the refresh threshold the glue clears when flow control goes off.
#define QUILLO_PRTDCB_TX_PAUSE 0x1E4640u
#define QUILLO_TX_PAUSE_MASK 0x18u
#define QUILLO_TX_PAUSE_ON 0x08u
#define QUILLO_PRTDCB_RX_PAUSE 0x1E2400u
#define QUILLO_RX_PAUSE_OFF 0x04u
#define QUILLO_RX_PAUSE_ON 0x08u
#define QUILLO_PRTDCB_FC_REFRESH 0x1C0980u
// MAC loopback bits, each + 4 × port: the MAC configuration's bit 15, and bit 0 of the 40-gigabit MAC's
// control register (boards with the 40-gigabit link flag and the Yonn boards).
#define QUILLO_PRTMAC_CONFIG 0x1E2000u
#define QUILLO_MAC_CONFIG_LOOPBACK 0x8000u
#define QUILLO_PRTMAC_40G_CONTROL 0x1E3050u
#define QUILLO_MAC_40G_LOOPBACK 0x1u
// Line loopback of the MAC (no port offset): bit 1 of the first, bit 0 of the second.
#define QUILLO_MAC_LINE_LOOPBACK_A 0x1E24E0u
#define QUILLO_MAC_LINE_LOOPBACK_A_BIT 0x2u
#define QUILLO_MAC_LINE_LOOPBACK_B 0x1E3550u
#define QUILLO_MAC_LINE_LOOPBACK_B_BIT 0x1u
// MAC loopback by registers: the per-port words set while the port loops back (ports 0 and 1), and the
// shared pair of ports 2 and 3.
#define QUILLO_MAC_LOOPBACK_PORT0 0x8E040u
#define QUILLO_MAC_LOOPBACK_PORT1 0x8E044u
#define QUILLO_MAC_LOOPBACK_PORT_ON 7u
#define QUILLO_MAC_LOOPBACK_PORT_OFF 1u
#define QUILLO_MAC_LOOPBACK_PAIR_SETUP 0xA4038u
#define QUILLO_MAC_LOOPBACK_PAIR_SETUP_VALUE 0xF0009038u
#define QUILLO_MAC_LOOPBACK_PAIR 0xA403Cu
#define QUILLO_MAC_LOOPBACK_PAIR_PORT2 0x6u
#define QUILLO_MAC_LOOPBACK_PAIR_PORT3 0x30u

// ---- reset trigger, MFP mode, self-test registers ----
#define QUILLO_GLGEN_RTRIG 0xB8190u // writing a bit starts that reset
#define QUILLO_RTRIG_CORE 0x1u
#define QUILLO_RTRIG_GLOBAL 0x2u
#define QUILLO_RTRIG_EMP 0x4u
#define QUILLO_PF_COUNT_MASK 0x1Fu     // QUILLO_GLGEN_PF_COUNT bits 4:0
#define QUILLO_GLPCI_MFP_MODE 0xBE4C0u // bit 1 set while MFP Flex10 mode is on
#define QUILLO_MFP_FLEX10_ENABLED 0x2u
#define QUILLO_QTX_CTL 0x104000u     // + 4 × queue
#define QUILLO_PFINT_ITR0 0x38000u   // + 0x80 × ITR index
#define QUILLO_PFINT_ITRN_0 0x30000u // + 4 × vector, one block per ITR index
#define QUILLO_PFINT_ITRN_1 0x30800u
#define QUILLO_PFINT_ITRN_2 0x31000u
#define QUILLO_PFINT_STAT_CTL0 0x38400u

// ---- receive-side scaling (the main VSI's PF) ----
#define QUILLO_RSS_HASH_ENABLE_0 0x245900u // written through the receive-control accessors
#define QUILLO_RSS_HASH_ENABLE_1 0x245980u
#define QUILLO_RSS_HASH_DEFAULT_0 0x80000000u // the packet types hashed when RSS is on
#define QUILLO_RSS_HASH_DEFAULT_1 0x7A1Eu
#define QUILLO_RSS_KEY 0x244800u // + 0x80 × word
#define QUILLO_RSS_KEY_WORDS 13u
#define QUILLO_RSS_LUT 0x240000u // + 0x80 × register; four one-byte entries each, lowest byte first
#define QUILLO_RSS_LUT_REGISTERS 128u
#define QUILLO_RSS_LUT_STRIDE 0x80u
#define QUILLO_RSS_LUT_ENTRIES_PER_REGISTER 4u
// QUILLO_PF_FILTER_CONTROL's selector bit: a 512-entry lookup table.
#define QUILLO_RSS_LUT_512_ENTRIES 512u

// ---- GPIO pins as LEDs ----
#define QUILLO_GPIO_CTL_PIN_FUNC_SHIFT 7u // bits 9:7 the pin's function
#define QUILLO_GPIO_CTL_PIN_FUNC_MASK 0x380u
#define QUILLO_GPIO_PIN_FUNC_LED 1u

// ---- Yonn SerDes PHY auto-negotiation (clause-45 device 7) ----
#define QUILLO_YONN_AN_DEVICE 7u
#define QUILLO_YONN_AN_CONTROL 0x0000u // bit 12 auto-negotiation enable, bit 9 restart
#define QUILLO_YONN_AN_CONTROL_ENABLE 0x1000u
#define QUILLO_YONN_AN_CONTROL_RESTART 0x0200u
#define QUILLO_YONN_AN_ADVERTISEMENT 0x0011u // bits 4:0 kept, the abilities above them
#define QUILLO_YONN_AN_ADVERTISEMENT_KEPT 0x001Fu
#define QUILLO_YONN_AN_ADVERTISEMENT_LOW 0x00A0u
#define QUILLO_YONN_AN_ADVERTISEMENT_ALL 0xFFE0u
#define QUILLO_YONN_AN_EXTENDED 0x8014u // bits 9, 8, 5 and 4 the extended abilities
#define QUILLO_YONN_AN_EXTENDED_ABILITIES 0x0330u

// ---- Yonn SerDes PHY control: temperature, loopbacks, FEC, counters (clause-45 devices 1, 3, 4, 7, 31) ----
#define QUILLO_YONN_PMA_DEVICE 1u
#define QUILLO_YONN_PCS_DEVICE 3u
#define QUILLO_YONN_PHY_XS_DEVICE 4u
#define QUILLO_YONN_VENDOR_DEVICE 31u
// Temperature sensor (device 31): 0xF707 low byte temperature + 75, high byte alarm threshold + 75.
#define QUILLO_YONN_TEMP_CONFIG 0xF006u
#define QUILLO_YONN_TEMP_CONFIG_ENABLE 0x8000u
#define QUILLO_YONN_TEMP_TRIGGER 0xF705u
#define QUILLO_YONN_TEMP_TRIGGER_BIT 0x0020u
#define QUILLO_YONN_TEMP_ALARM 0x0040u // a temperature alarm is pending; clears on read
// PHY FIFO towards the line (device 31): the fill that saturates it and the thresholds at which it asks
// the MAC to hold back and lets it go again.
#define QUILLO_YONN_FIFO_THRESHOLD_HIGH 0xF603u
#define QUILLO_YONN_FIFO_THRESHOLD_LOW 0xF604u
#define QUILLO_YONN_FIFO_SATURATION 0xF607u
#define QUILLO_YONN_TEMP_MODE 0xF706u
#define QUILLO_YONN_TEMP_MODE_KEPT 0x3FFFu    // bits 13:0 kept while measuring
#define QUILLO_YONN_TEMP_MODE_MEASURE 0x8000u // bits 15:14 = 10b
#define QUILLO_YONN_TEMP_VALUE 0xF707u
#define QUILLO_YONN_TEMP_OFFSET 75
#define QUILLO_YONN_TEMP_TRIGGER_MS 50u
// Line loopback (device 3), bits 15:12.
#define QUILLO_YONN_LINE_LOOPBACK 0xF010u
#define QUILLO_YONN_LINE_LOOPBACK_BITS 0xF000u
// PCS loopback: bit 14 of ten device-3 control registers; PMA loopback: bit 0 of four device-1 ones.
#define QUILLO_YONN_PCS_LOOPBACK_BIT 0x4000u
#define QUILLO_YONN_PMA_LOOPBACK_BIT 0x0001u
// The loopback preparation's registers.
#define QUILLO_YONN_XS_VENDOR_CONTROL 0xF085u // device 4, bit 15 cleared
#define QUILLO_YONN_XS_VENDOR_CONTROL_CLEAR 0x8000u
#define QUILLO_YONN_VENDOR_CONTROL 0xF003u // device 31, bits 14 and 6 cleared
#define QUILLO_YONN_VENDOR_CONTROL_CLEAR 0x4040u
#define QUILLO_YONN_LANE_CONTROL_CLEAR 0x0800u  // bit 11 of 3.0x2000 and 4.0x2000/0x2200/0x2400/0x2600
#define QUILLO_YONN_AN_EXTENDED_CONTROL 0x1011u // device 7
#define QUILLO_YONN_AN_VENDOR_CONTROL 0x1000u   // device 7
#define QUILLO_YONN_PCS_VENDOR_CONTROL 0xF000u  // device 3
// The MAC side of the loopback (+ 4 × port): bits 1:0 = 2, bits 16-18, 20, 21, 23 clear, 19, 29, 31 set.
#define QUILLO_PRTMAC_YONN_LOOPBACK_SETUP 0x8C260u
// The external PHY's backpressure as the MAC sees it: GPIO pin 2 carries it; the PF of the port that
// pin's control names (QUILLO_GPIO_CTL_PORT_MASK, QUILLO_GPIO_CTL_PIN_DIR clear) reads it in bit 2 of the
// status register, every other PF in bit 12.
#define QUILLO_GPIO_PIN_BACKPRESSURE 2u
#define QUILLO_PRTMAC_BACKPRESSURE_STATUS 0x8817Cu
#define QUILLO_PRTMAC_BACKPRESSURE_OWN 0x0004u
#define QUILLO_PRTMAC_BACKPRESSURE_OTHER 0x1000u
// The same word's bits for the MAC loopback by registers: kept across it (29, 10:8), set while it runs
// (30), the loopback kind (0x400, or 0x500 on 40-gigabit MACs), cleared (23); with the enable of the
// Birrel external loopback the whole word is 0x80000404.
#define QUILLO_MAC_SETUP_KEEP_29 0x20000000u
#define QUILLO_MAC_SETUP_ACTIVE 0x40000000u
#define QUILLO_MAC_SETUP_KIND_MASK 0x700u
#define QUILLO_MAC_SETUP_KIND 0x400u
#define QUILLO_MAC_SETUP_KIND_40G 0x500u
#define QUILLO_MAC_SETUP_BIT23 0x800000u
#define QUILLO_MAC_SETUP_YONN_CLEAR 0x00370000u // bits 16-18, 20, 21
#define QUILLO_MAC_SETUP_YONN_SET 0x00080000u   // bit 19
#define QUILLO_MAC_SETUP_BIRREL_EXTERNAL 0x80000404u
// The Birrel PHYs' external loopback enable (MMD device, register, bit); the loopback reading and switching
// both use it.
#define QUILLO_BIRREL_EXT_LOOPBACK_DEVICE 1u
#define QUILLO_BIRREL_EXT_LOOPBACK 0xE400u
#define QUILLO_BIRREL_EXT_LOOPBACK_ENABLE 0x8000u
// MAC link status bits the Birrel PHY loopback check looks at.
#define QUILLO_MAC_LINK_STATUS_PHY_LOOPBACK 0x50000000u
#define QUILLO_YONN_MAC_SETUP_MODE_MASK 0x3u
#define QUILLO_YONN_MAC_SETUP_MODE 0x2u
#define QUILLO_YONN_MAC_SETUP_CLEAR 0x00B70000u
#define QUILLO_YONN_MAC_SETUP_SET 0xA0080000u
// FEC registers of lane n (device 1): A, B, C at + n × 0x2000, D at + n × 0x200; + 0x1000 the second set.
#define QUILLO_YONN_FEC_A 0x00AAu
#define QUILLO_YONN_FEC_B 0x00ABu
#define QUILLO_YONN_FEC_C 0x00C8u
#define QUILLO_YONN_FEC_ABC_LANE_STRIDE 0x2000u
#define QUILLO_YONN_FEC_D 0xC100u
#define QUILLO_YONN_FEC_D_LANE_STRIDE 0x200u
#define QUILLO_YONN_FEC_SECOND_SET 0x1000u
#define QUILLO_YONN_FEC_C_ON 0x4u
#define QUILLO_YONN_FEC_C_BIT1 0x2u
#define QUILLO_YONN_FEC_C_BIT0 0x1u
#define QUILLO_YONN_FEC_D_ENABLE 0x1u
// Counter banks (device 4 for the PHY XS side, device 3 for the PCS side): control at the base (bit 1
// cleared and bit 0 set to count; bits 14 and 6 reset, bit 6 clears when done), 48-bit counters at
// + 0x11, + 0x14, + 0x17 (three registers each, low word first).
// Banks by link speed: 1 Gb/s, 10 Gb/s, 100 Gb/s; other speeds count on the PHY XS side in the 0x9010
// bank and on the PCS side in the 10 Gb/s one.
#define QUILLO_YONN_COUNTER_BANK_1G 0xB010u
#define QUILLO_YONN_COUNTER_BANK_10G 0xA010u
#define QUILLO_YONN_COUNTER_BANK_100G 0x8100u
#define QUILLO_YONN_COUNTER_BANK_XS_OTHER 0x9010u
#define QUILLO_YONN_COUNTER_BANK_STRIDE 0x200u
#define QUILLO_YONN_COUNTER_ENABLE 0x1u
#define QUILLO_YONN_COUNTER_HOLD 0x2u
#define QUILLO_YONN_COUNTER_RESET 0x4040u
#define QUILLO_YONN_COUNTER_RESET_BUSY 0x0040u
#define QUILLO_YONN_COUNTER_FIRST 0x11u
#define QUILLO_YONN_COUNTER_SECOND 0x14u
#define QUILLO_YONN_COUNTER_THIRD 0x17u
// Device-31 error registers the counter read-out copies (values × 16) and sums.
#define QUILLO_YONN_XS_ERRORS_A 0xF60Au
#define QUILLO_YONN_XS_ERRORS_B 0xF603u
#define QUILLO_YONN_XS_ERRORS_C 0xF604u
#define QUILLO_YONN_XS_ERRORS_D 0xF607u
#define QUILLO_YONN_XS_ERROR_VALUE 0xF646u
#define QUILLO_YONN_XS_SUM_LOW 0xF644u
#define QUILLO_YONN_XS_SUM_HIGH 0xF645u
#define QUILLO_YONN_PCS_ERRORS_A 0xF60Bu
#define QUILLO_YONN_PCS_ERRORS_B 0xF605u
#define QUILLO_YONN_PCS_SUM_LOW 0xF684u
#define QUILLO_YONN_PCS_SUM_HIGH 0xF685u
// Lane status: bits 11 and 10 of 1.0x0008 and of eighteen device-3 registers.
#define QUILLO_YONN_PMA_STATUS 0x0008u
#define QUILLO_YONN_LANE_STATUS_BIT11 0x0800u
#define QUILLO_YONN_LANE_STATUS_BIT10 0x0400u

// ---- the LAN host memory cache (HMC): object sizes and maxima, the PF's bases and counts, SD and PD ----
// Object sizes are 1 << bits 5:0; the queue maximum holds for transmit and receive contexts alike.
#define QUILLO_HMC_LAN_TX_OBJ_SIZE 0xC2004u
#define QUILLO_HMC_LAN_QUEUE_MAX 0xC2008u
#define QUILLO_HMC_LAN_RX_OBJ_SIZE 0xC200Cu
#define QUILLO_HMC_FCOE_CTX_OBJ_SIZE 0xC2010u
#define QUILLO_HMC_FCOE_CTX_MAX 0xC2014u
#define QUILLO_HMC_FCOE_FILTER_OBJ_SIZE 0xC2018u
// The FCoE filter maximum is the filter-space register (QUILLO_FILTER_SPACE, quillo_rx_ctl.h).
#define QUILLO_HMC_OBJ_SIZE_LOG2_MASK 0x3Fu
// Per HMC function (+ 4 × function): bases in 512-byte units, counts.
#define QUILLO_HMC_LAN_TX_BASE 0xC6200u
#define QUILLO_HMC_LAN_TX_COUNT 0xC6300u
#define QUILLO_HMC_LAN_RX_BASE 0xC6400u
#define QUILLO_HMC_LAN_RX_COUNT 0xC6500u
#define QUILLO_HMC_FCOE_CTX_BASE 0xC6600u
#define QUILLO_HMC_FCOE_CTX_COUNT 0xC6700u
#define QUILLO_HMC_FCOE_FILTER_BASE 0xC6800u
#define QUILLO_HMC_FCOE_FILTER_COUNT 0xC6900u
#define QUILLO_HMC_BASE_UNIT 512u
#define QUILLO_HMC_BASE_MASK 0xFFFFFFull // the byte offset bits a base register takes
// SD programming: the page address in data high/low (quillo_hmc_segment.h composes the low word), then the
// index with the write bit in the command register.
#define QUILLO_HMC_SD_DATA_HIGH 0xC0200u
#define QUILLO_HMC_SD_DATA_LOW 0xC0100u
#define QUILLO_HMC_SD_COMMAND 0xC0000u
#define QUILLO_HMC_SD_COMMAND_WRITE 0x80000000u
// PD invalidation (the protocol engine's PF uses the same register with its own value).
#define QUILLO_HMC_PD_INVALIDATE 0xC0300u
#define QUILLO_HMC_PD_INVALIDATE_SD_SHIFT 9u    // page index >> 9: its SD
#define QUILLO_HMC_PD_INVALIDATE_PAGE_SHIFT 16u // OR page index << 16

// ---- LAN queues (+ 4 × PF queue) -------------------------------------------------------------------------
#define QUILLO_TX_QUEUE_ENABLE QUILLO_QTX_ENA
#define QUILLO_RX_QUEUE_ENABLE QUILLO_QRX_ENA
#define QUILLO_QUEUE_ENABLE_REQUEST 0x1u // the host asks for the queue to run
#define QUILLO_QUEUE_ENABLE_STATUS 0x4u  // the hardware reports it running
// + 4 × (absolute queue / QUILLO_TXPRE_QDIS_BLOCK); the QUILLO_TXPRE_QDIS_* fields.
#define QUILLO_TX_QUEUE_PREDISABLE QUILLO_GLLAN_TXPRE_QDIS
#define QUILLO_TX_QUEUE_CONTROL QUILLO_QTX_CTL
#define QUILLO_TX_QUEUE_CONTROL_PF_SHIFT 2u
#define QUILLO_TX_QUEUE_CONTROL_PF_QUEUE 0x2u // the queue belongs to a PF
#define QUILLO_TX_QUEUE_TAIL 0x108000u
#define QUILLO_TX_QUEUE_HEAD 0xE4000u
#define QUILLO_RX_QUEUE_TAIL 0x128000u
// A receive queue's interrupt cause (QUILLO_QINT_RQCTL): its vector, ITR index, next queue of the list.
#define QUILLO_QINT_RQCTL_ITR_NONE 0x1800u // ITR index 3: no throttling
#define QUILLO_QINT_RQCTL_NEXTQ_SHIFT 16u  // 11 bits; QUILLO_LNKLST_EOL ends the list
#define QUILLO_QINT_RQCTL_CAUSE_ENA 0x40000000u
// The value adapter start gives the vector's control register (QUILLO_PFINT_DYN_CTLN counts from vector 1).
#define QUILLO_DYN_CTLN_START 0x1Bu

// ---- offloads and IEEE 1588 time synchronisation ----
// The offload enable: bit 3 of this register, or bit 10 of QUILLO_PRTMAC_CONFIG with the link flag.
#define QUILLO_OFFLOAD_ENABLE 0x1E3560u
#define QUILLO_OFFLOAD_ENABLE_BIT 0x8u
#define QUILLO_MAC_CONFIG_OFFLOAD_ENABLE 0x400u
#define QUILLO_TIMESYNC_CONTROL 0x1E4200u
#define QUILLO_TIMESYNC_RX_CONTROL 0x85020u
#define QUILLO_TIMESYNC_ENABLE 0x80000000u // bit 31 of both control registers
#define QUILLO_SYSTIME_LOW 0x1E4100u
#define QUILLO_SYSTIME_HIGH 0x1E4120u
#define QUILLO_TIME_ADJUST 0x1E4280u
#define QUILLO_TIME_ADJUST_SUBTRACT 0x80000000u
#define QUILLO_TIME_ADJUST_MAGNITUDE 0x7FFFFFFFu
#define QUILLO_INCREMENT_LOW 0x1E4040u
#define QUILLO_INCREMENT_HIGH 0x1E4060u
#define QUILLO_INCREMENT_HIGH_MASK 0x3Fu // the increment's bits 37:32
#define QUILLO_TX_TIMESTAMP_STATUS 0x1E4220u
#define QUILLO_TX_TIMESTAMP_LATCHED 0x10u
#define QUILLO_TX_TIMESTAMP_LOW 0x1E41C0u
#define QUILLO_TX_TIMESTAMP_HIGH 0x1E41E0u
#define QUILLO_RX_TIMESTAMP_STATUS 0x85140u // bit i: receive stamp register i is latched
#define QUILLO_RX_TIMESTAMP_REGISTERS 4u
#define QUILLO_RX_TIMESTAMP_LOW 0x850C0u // + QUILLO_RX_TIMESTAMP_STRIDE × i
#define QUILLO_RX_TIMESTAMP_HIGH 0x85040u
#define QUILLO_RX_TIMESTAMP_STRIDE 32u

// ---- wake-up (+ 4 × PF where noted) and FCoE receive filtering ----
#define QUILLO_WAKE_PF_ENABLE 0xB8080u // + PF; bit 0
#define QUILLO_WAKE_PF_ENABLE_BIT 0x1u
#define QUILLO_WAKE_CONTROL 0x6B200u // + PF; bit 5
#define QUILLO_WAKE_CONTROL_BIT 0x20u
#define QUILLO_WAKE_GLOBAL_ENABLE 0x6C800u // bit 0, one for all PFs
#define QUILLO_WAKE_GLOBAL_ENABLE_BIT 0x1u
#define QUILLO_WAKE_FILTER 0x6B400u // + PF; the filter word
#define QUILLO_WAKE_STATUS 0x6B600u // + PF; written ones clear it
#define QUILLO_WAKE_STATUS_LINK_CHANGE 0x1u
#define QUILLO_WAKE_STATUS_MAGIC 0x2u
#define QUILLO_WAKE_STATUS_WOKEN 0x4u // the other bits mean something only with this one
// FCoE receive filtering: QUILLO_PFQF_CTL_SWITCH_2 of QUILLO_PF_FILTER_CONTROL, these bits of the second
// hash-enable word (QUILLO_RSS_HASH_ENABLE_1, a receive-control register), and the registers below.
#define QUILLO_FCOE_RX_CONTROL_BITS 0x30u
#define QUILLO_FCOE_DROP_CONTROL 0x269BA4u
#define QUILLO_FCOE_DROP_CONTROL_BIT 0x4u
#define QUILLO_FCOE_FILTER_CONTROL 0x245700u
#define QUILLO_FCOE_FILTER_CONTROL_BITS 0xEEu
// VSIs of the switch: every per-VSI register array (statistics, FCoE control) has this many entries.
#define QUILLO_VSI_COUNT 384u
#define QUILLO_FCOE_VSI_CONTROL 0x206000u // + 4 × VSI number; bit 11
#define QUILLO_FCOE_VSI_CONTROL_BIT 0x800u

// ---- the data path ----------------------------------------------------------------------------------------
// A vector's control register counted from vector 0 (+ 4 × vector; QUILLO_PFINT_DYN_CTLN is vector 1's).
#define QUILLO_INTERRUPT_CONTROL 0x347FCu
#define QUILLO_DYN_CTLN_RX_POLL 0x19u // enable, clear the pending bit, no throttling: write-backs flow
#define QUILLO_STORE_BAD_PACKET 0x256BE0u
#define QUILLO_STORE_BAD_PACKET_ENABLE 0x80000000u
#define QUILLO_STORE_BAD_PACKET_SELECT_MASK 0x1FFu // bits 8:0, cleared when bad packets are kept

// ---- Yonn SerDes PHY vendor registers (clause-45 device 31): firmware windows and the EEPROM controller --
#define QUILLO_YONN_KESH_VERSION 0x0000u // the running Kesh program's version
#define QUILLO_YONN_RESET_CONTROL 0xF404u
#define QUILLO_YONN_RESET_BIT0_REQUEST 0x4000u // the reset flags' bit 0
#define QUILLO_YONN_RESET_BIT1_REQUEST 0x8000u // bit 1
#define QUILLO_YONN_RESET_BIT2_REQUEST 0x2000u // bit 2
#define QUILLO_YONN_RESET_RELEASE 0x0000u
#define QUILLO_YONN_RESET_EEPROM_HOLD 0x3000u // then QUILLO_YONN_RESET_EEPROM_RUN while the EEPROM is used
#define QUILLO_YONN_RESET_EEPROM_RUN 0x2000u
// The SBus bridge: a command and an address, then data through the execute handshake.
#define QUILLO_YONN_SBUS_COMMAND 0xF441u
#define QUILLO_YONN_SBUS_COMMAND_WRITE 0x21u
#define QUILLO_YONN_SBUS_COMMAND_READ 0x22u
#define QUILLO_YONN_SBUS_ADDRESS 0xF442u // receiver << 8 | register
#define QUILLO_YONN_SBUS_RECEIVER_SHIFT 8u
#define QUILLO_YONN_SBUS_REGISTER_MASK 0xFFu
#define QUILLO_YONN_SBUS_EXECUTE 0xF443u
#define QUILLO_YONN_SBUS_EXECUTE_RUN 0x1u
#define QUILLO_YONN_SBUS_EXECUTE_BUSY 0x3u // bits 1:0
#define QUILLO_YONN_SBUS_WRITE_LOW 0xF444u
#define QUILLO_YONN_SBUS_WRITE_HIGH 0xF445u
#define QUILLO_YONN_SBUS_READ_LOW 0xF448u
#define QUILLO_YONN_SBUS_READ_HIGH 0xF449u
// SBus receivers and their registers.
#define QUILLO_YONN_SBUS_MASTER 0xFDu
#define QUILLO_YONN_SBUS_SERDES_BROADCAST 0xFFu
#define QUILLO_YONN_SBUS_SERDES_FIRST_LANE 1u // lane n is receiver n + 1
#define QUILLO_YONN_MASTER_CONTROL 0x01u
#define QUILLO_YONN_MASTER_CONTROL_SPICO_RESET 0xC0u
#define QUILLO_YONN_MASTER_CONTROL_IMEM_OPEN 0x240u
#define QUILLO_YONN_MASTER_CONTROL_IMEM_CLOSE 0x40u
#define QUILLO_YONN_MASTER_CONTROL_SPICO_RUN 0x140u
#define QUILLO_YONN_MASTER_INTERRUPT_REQUEST 0x02u
#define QUILLO_YONN_MASTER_BURST 0x03u
#define QUILLO_YONN_MASTER_BURST_ON 0x80000000u
#define QUILLO_YONN_MASTER_INTERRUPT_RUN 0x07u
#define QUILLO_YONN_MASTER_INTERRUPT_RESULT 0x08u
#define QUILLO_YONN_MASTER_BURST_DATA 0x14u
#define QUILLO_YONN_MASTER_ECC 0x16u
#define QUILLO_YONN_SERDES_BURST 0x00u
#define QUILLO_YONN_SERDES_BURST_ON 0x40000000u
#define QUILLO_YONN_SERDES_INTERRUPT_REQUEST 0x03u
#define QUILLO_YONN_SERDES_INTERRUPT_RESULT 0x04u
#define QUILLO_YONN_SERDES_CONTROL 0x07u
#define QUILLO_YONN_SERDES_CONTROL_SPICO_RESET 0x11u
#define QUILLO_YONN_SERDES_CONTROL_SPICO_HALT 0x10u
#define QUILLO_YONN_SERDES_CONTROL_SPICO_RUN 0x02u
#define QUILLO_YONN_SERDES_CORE_INTERRUPT 0x08u
#define QUILLO_YONN_SERDES_BURST_DATA 0x0Au
#define QUILLO_YONN_SERDES_ECC 0x0Bu
#define QUILLO_YONN_ECC_ON 0xC0000u
// The Kesh RAM window.
#define QUILLO_YONN_KESH_ADDRESS 0xF840u
#define QUILLO_YONN_KESH_WRITE_DATA 0xF841u
#define QUILLO_YONN_KESH_READ_DATA 0xF842u
#define QUILLO_YONN_KESH_COMMAND 0xF843u
#define QUILLO_YONN_KESH_COMMAND_READ 0x1u
#define QUILLO_YONN_KESH_COMMAND_WRITE 0x2u
#define QUILLO_YONN_KESH_COMMAND_BUSY 0x2u
#define QUILLO_YONN_KESH_CONTROL 0xF844u
#define QUILLO_YONN_KESH_CONTROL_WRITE_INCREMENT 0x2u
#define QUILLO_YONN_KESH_CONTROL_READ_INCREMENT 0x1u
#define QUILLO_YONN_KESH_LAST_WORD 0xF847u
#define QUILLO_YONN_KESH_WORDS 0x8000u
// The EEPROM behind the PHY's own I2C controller (64 KiB).
#define QUILLO_YONN_EEPROM_ACCESS 0xF418u
#define QUILLO_YONN_EEPROM_ACCESS_HOST 0x1u
#define QUILLO_YONN_EEPROM_STATUS 0xF428u
#define QUILLO_YONN_EEPROM_STATUS_PRESENT 0x2u
#define QUILLO_YONN_EEPROM_COMMAND 0xF848u
#define QUILLO_YONN_EEPROM_COMMAND_READ 0x100u // bit 8: 1 read, 0 write
#define QUILLO_YONN_EEPROM_ADDRESS 0xF849u
#define QUILLO_YONN_EEPROM_RESULT 0xF84Au
#define QUILLO_YONN_EEPROM_RESULT_CODE_SHIFT 8u // bits 10:8
#define QUILLO_YONN_EEPROM_RESULT_CODE_MASK 0x7u
#define QUILLO_YONN_EEPROM_RESULT_BUSY 2u
#define QUILLO_YONN_EEPROM_RESULT_DATA_MASK 0xFFu
#define QUILLO_YONN_EEPROM_WRITE_DATA 0xF84Bu // bits 7:0; bits 15:8 kept
#define QUILLO_YONN_EEPROM_PARAMETER_C_HIGH 0xF860u
#define QUILLO_YONN_EEPROM_PARAMETER_C_LOW 0xF861u
#define QUILLO_YONN_EEPROM_PARAMETER_B_HIGH 0xF862u
#define QUILLO_YONN_EEPROM_PARAMETER_B_LOW 0xF863u
#define QUILLO_YONN_EEPROM_PARAMETER_A_HIGH 0xF864u
#define QUILLO_YONN_EEPROM_PARAMETER_A_LOW 0xF865u
#define QUILLO_YONN_EEPROM_PARAMETER_B_WIDE 0xF866u // 1 when b is above 16 bits
#define QUILLO_YONN_EEPROM_BYTES 0x10000u
