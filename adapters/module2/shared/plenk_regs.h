// Registers of the first 10-gigabit controllers (family Sorva), as the Plenk shared code and the Sorva
// glue use them: 32-bit registers at byte offsets of the 128 KiB memory window. Bits the code does not
// name are written back as read.
#pragma once
#include "hwapcicfg.h"

// ---- the register window -------------------------------------------------------------------------------
#define PLENK_REGISTER_SPACE_BYTES 0x20000u

// ---- device control and status ---------------------------------------------------------------------------
#define PLENK_DEVICE_CONTROL 0x0000u
#define PLENK_CTRL_LINK_RESET 0x00000008u   // bit 3: resets the 10-gigabit link
#define PLENK_CTRL_TXRX_SETUP 0x00000010u   // bit 4: set by the transmit/receive set-up
#define PLENK_CTRL_MAC_LOOPBACK 0x00000020u // bit 5
#define PLENK_CTRL_FC_OFF 0x00000080u       // bit 7: set when flow control is off
#define PLENK_CTRL_LED_OFF 0x00040000u      // bit 18: identification LED (clear = on)
#define PLENK_CTRL_GLOBAL_RESET 0x04000000u // bit 26
#define PLENK_CTRL_RX_PAUSE 0x08000000u     // bit 27: honour received pause frames
#define PLENK_CTRL_TX_PAUSE 0x10000000u     // bit 28: send pause frames
// The whole register as the global reset writes it.
#define PLENK_CTRL_GLOBAL_RESET_VALUE 0x07F40000u

#define PLENK_EEPROM_RESET_CONTROL 0x0008u
#define PLENK_EEPROM_RESET 0x00002000u // bit 13: reloads the controller's settings from the EEPROM

#define PLENK_STATUS 0x0010u
#define PLENK_STATUS_LINK_UP 0x00000002u   // bit 1 (LU)
#define PLENK_STATUS_PCI_66MHZ 0x00000800u // bit 11: bus speed in PCI mode
#define PLENK_STATUS_BUS_64BIT 0x00001000u // bit 12: bus width
#define PLENK_STATUS_PCIX_MODE 0x00002000u // bit 13
#define PLENK_STATUS_PCIX_SPEED_SHIFT 14u  // bits 15:14: PCI-X bus speed
#define PLENK_STATUS_PCIX_SPEED_MASK 0x0000C000u
#define PLENK_STATUS_NO_ANSWER HWA_PCI_NO_ANSWER_DWORD // never read from a live controller

// The EEPROM's Microwire lines, and the flash write control written as a whole.
#define PLENK_EEPROM_FLASH_CONTROL 0x0018u
#define PLENK_EEC_SK 0x00000001u // clock
#define PLENK_EEC_CS 0x00000002u // chip select
#define PLENK_EEC_DI 0x00000004u // data into the EEPROM
#define PLENK_EEC_DO 0x00000008u // data out of the EEPROM (read only)
#define PLENK_FLASH_WRITE_DISABLE 0x00000010u
#define PLENK_FLASH_WRITE_ENABLE 0x00000020u

// Written once by the transmit/receive set-up (PLENK_TXRX_SETUP_VALUE); the hardware keeps it as written.
#define PLENK_TXRX_SETUP 0x0020u
#define PLENK_TXRX_SETUP_VALUE 0xFFFF0000u

// ---- interrupts ------------------------------------------------------------------------------------------
#define PLENK_ICR 0x0080u // cleared by reading
#define PLENK_ICR_LINK_STATUS_CHANGE 0x00000004u
#define PLENK_ICS 0x0088u // writing ones sets those causes
#define PLENK_INTERRUPT_MASK_SET 0x0090u
#define PLENK_INTERRUPT_MASK_CLEAR 0x0098u
#define PLENK_ALL_INTERRUPTS 0xFFFFFFFFu

// ---- receive ---------------------------------------------------------------------------------------------
#define PLENK_RCTL 0x0100u
#define PLENK_RCTL_ENABLE 0x00000002u    // bit 1
#define PLENK_RCTL_STORE_BAD 0x00000004u // bit 2
// The bits the transmit/receive set-up ORs into PLENK_RCTL.
#define PLENK_RCTL_SETUP_BITS 0x04038018u
#define PLENK_FC_LOW_THRESHOLD 0x0108u
#define PLENK_FC_SEND_XON 0x80000000u
#define PLENK_FC_HIGH_THRESHOLD 0x0110u
#define PLENK_RX_RING_BASE_LOW 0x0118u
#define PLENK_RX_RING_BASE_HIGH 0x011Cu
#define PLENK_RX_RING_LENGTH 0x0120u
#define PLENK_RX_RING_HEAD 0x0128u
#define PLENK_RX_RING_TAIL 0x0130u
#define PLENK_RX_DELAY_TIMER 0x0138u // bits 15:0

// ---- address filters -------------------------------------------------------------------------------------
#define PLENK_RAR_ENTRIES 3u
#define PLENK_RAR_LOW(n) (0x0180u + 8u * (n))
#define PLENK_RAR_HIGH(n) (0x0184u + 8u * (n))
#define PLENK_RAR_ADDRESS_VALID 0x80000000u
#define PLENK_MTA_WORDS 128u
#define PLENK_MTA(n) (0x0200u + 4u * (n))
#define PLENK_AUX_TABLE_WORDS 128u
#define PLENK_AUX_TABLE(n) (0x0400u + 4u * (n))

// ---- transmit --------------------------------------------------------------------------------------------
#define PLENK_TCTL 0x0600u
#define PLENK_TCTL_ENABLE 0x00000002u // bit 1
// PLENK_TCTL as the transmit/receive set-up writes it (the unit stays disabled).
#define PLENK_TCTL_SETUP_VALUE 0x00000005u
#define PLENK_TX_RING_BASE_LOW 0x0608u
#define PLENK_TX_RING_BASE_HIGH 0x060Cu
#define PLENK_TX_RING_LENGTH 0x0610u
#define PLENK_TX_RING_HEAD 0x0618u
#define PLENK_TX_RING_TAIL 0x0620u
#define PLENK_TX_DELAY_TIMER 0x0628u // bits 15:0
#define PLENK_PAUSE_TIME 0x0640u

// ---- the 10-gigabit PCS and the optics' MDIO -------------------------------------------------------------
#define PLENK_XPCSS 0x0720u
#define PLENK_XPCSS_LANES_ALIGNED 0x00001000u // bit 12
#define PLENK_MDIO_COMMAND 0x0758u
#define PLENK_MDIO_REGISTER_SHIFT 0u // bits 15:0
#define PLENK_MDIO_DEVICE_SHIFT 16u  // bits 20:16
#define PLENK_MDIO_PHY_SHIFT 21u     // bits 25:21
#define PLENK_MDIO_FIELD_MASK 0x1Fu  // the device and PHY address fields are five bits each
#define PLENK_MDIO_OP_ADDRESS 0x00000000u
#define PLENK_MDIO_OP_WRITE 0x04000000u
#define PLENK_MDIO_OP_READ 0x08000000u
#define PLENK_MDIO_START 0x40000000u // bit 30: reads back set while busy
#define PLENK_MDIO_DATA 0x0760u
#define PLENK_MDIO_READ_DATA_SHIFT 16u // bits 31:16: data read (bits 15:0: data to write)

// ---- statistics ------------------------------------------------------------------------------------------
// 60 counters from 0x2000 to 0x21D8, each cleared by reading (reading order: the statistics code).
#define PLENK_STATS_FIRST 0x2000u
#define PLENK_STATS_COUNT 60u
#define PLENK_STAT_RX_TOTAL_LOW 0x2000u // with 0x2004: the 64-bit receive total
#define PLENK_STAT_HW_ERRORS 0x2068u    // the hardware error count
#define PLENK_STAT_TX_TOTAL_LOW 0x2100u // with 0x2104: the 64-bit transmit total
#define PLENK_STAT_RFC 0x2188u          // remote fault count
#define PLENK_STAT_LFC 0x2190u          // local fault count

// ---- MAC loopback, FIFO access ---------------------------------------------------------------------------
#define PLENK_LOOPBACK_CONTROL 0x4050u
#define PLENK_LOOPBACK_MAC_PATH 0x00000400u // bit 10: set for MAC loopback
// The packet buffer is reached through two 4 KiB windows, each with its page register: the receive part
// (bytes 0 to 0x3FFFF) and the transmit part (0x40000 to 0x47FFF).
#define PLENK_FIFO_BYTES 0x48000u
#define PLENK_FIFO_RX_BYTES 0x40000u
#define PLENK_FIFO_PAGE_RX 0x4058u
#define PLENK_FIFO_PAGE_TX 0x4060u
#define PLENK_FIFO_WINDOW_RX 0x5000u
#define PLENK_FIFO_WINDOW_TX 0x6000u
#define PLENK_FIFO_PAGE_MASK 0xFFFFF000u
#define PLENK_FIFO_OFFSET_MASK 0x00000FFFu
