// Registers of the Bexel controller: the direct window (the first 4 KB of memory BAR 0), the indirect
// windows that reach the rest, and the fields the family code uses. Every register number of the family
// is named here once.
#pragma once
#include "hwatypes.h"

// ---- direct window ----------------------------------------------------------------------------------------
#define BEXEL_DIRECT_WINDOW_BYTES 0x1000u

#define BEXEL_EEPROM_COMMAND 0x20u
#define BEXEL_EEPROM_DATA 0x24u
#define BEXEL_FLASH_COMMAND 0x28u
#define BEXEL_FLASH_DATA 0x2Cu
#define BEXEL_SOFTWARE_RESET 0x30u
#define BEXEL_WQ_DOORBELL 0x40u
#define BEXEL_CQ_DOORBELL 0x44u
// Indirect window n: address register at 0x50 + 8n, data register at 0x54 + 8n.
#define BEXEL_INDEX_ADDRESS(n) (0x50u + 8u * (u32)(n))
#define BEXEL_INDEX_DATA(n) (0x54u + 8u * (u32)(n))

// EEPROM command register fields.
#define BEXEL_EEPROM_ADDRESS_MASK 0xFFFFu
#define BEXEL_EEPROM_READ_START 0x10000u
#define BEXEL_EEPROM_WRITE_START 0x20000u
#define BEXEL_EEPROM_DATA_MASK 0xFFFFu

// Flash command register: opcode in bits 24-31, address in 0-23; read back, bit 0 busy and bits 1-2 the
// FIFO state (ready for a write sequence at 2).
#define BEXEL_FLASH_OPCODE_SHIFT 24u
#define BEXEL_FLASH_ADDRESS_MASK 0xFFFFFFu
#define BEXEL_FLASH_BUSY 0x1u
#define BEXEL_FLASH_FIFO_MASK 0x6u
#define BEXEL_FLASH_FIFO_READY 0x2u

// SPI opcodes the flash command register carries.
#define BEXEL_SPI_WRITE_STATUS 0x01u
#define BEXEL_SPI_PAGE_PROGRAM 0x02u
#define BEXEL_SPI_READ_STATUS 0x05u
#define BEXEL_SPI_WRITE_ENABLE 0x06u
#define BEXEL_SPI_FAST_READ 0x0Bu
#define BEXEL_SPI_CHIP_ERASE 0xC7u
#define BEXEL_SPI_SECTOR_ERASE 0xD8u
#define BEXEL_SPI_STATUS_BUSY 0x1u

// Software reset register: the port-enable bits set after a port reset, and the masks that clear the
// port's reset bits.
#define BEXEL_RESET_PORT0_BITS 0x1Du
#define BEXEL_RESET_PORT1_BITS 0x2Du
#define BEXEL_RESET_TYPE1_VALUE 0xB0EE2840u
#define BEXEL_RESET_BIT8 0x100u
#define BEXEL_RESET_MASK_BIT8 0xFFCCFFFFu
#define BEXEL_RESET_MASK 0xFFEEFFFFu

// Work-queue doorbell: queue-pair id in bits 0-17, bit 23 the send ring, bits 24-31 the WQEs posted.
#define BEXEL_WQ_QP_MASK 0x3FFFFu
#define BEXEL_WQ_SEND 0x800000u
#define BEXEL_WQ_COUNT_SHIFT 24u
// Completion-queue doorbell: CQ id in bits 0-15, entries handed back from bit 16, bit 29 notify.
#define BEXEL_CQ_ID_MASK 0xFFFFu
#define BEXEL_CQ_ARM_ID_MASK 0x7FFFu
#define BEXEL_CQ_COUNT_SHIFT 16u
#define BEXEL_CQ_NOTIFY 0x20000000u

// ---- indirect registers ----------------------------------------------------------------------------------
// Control-QP context address (low and high halves) and the control status of a port.
#define BEXEL_CONTROL_CONTEXT_LOW(port) (8u * (u32)(port))
#define BEXEL_CONTROL_CONTEXT_HIGH(port) (8u * (u32)(port) + 4u)
#define BEXEL_CONTROL_STATUS(port) (0x40u + 8u * (u32)(port))
#define BEXEL_CONTROL_QP_READY 0x100u
#define BEXEL_CONTROL_CQ_CREATED 0x200u
#define BEXEL_CONTROL_EQ_CREATED 0x800u

#define BEXEL_MAC_READY 0xA0u
#define BEXEL_MAC_READY_VALUE 0x80u

// Per-port block: 0x2000 to 0x21FF for port 0, repeated at + 0x200 for port 1.
#define BEXEL_PORT_BLOCK(port) (0x200u * (u32)(port))
#define BEXEL_TX_ENABLE 0x2000u
#define BEXEL_PORT_CONTROL 0x2004u
#define BEXEL_PORT_FLOW 0x2008u
#define BEXEL_RX_ENABLE 0x200Cu
#define BEXEL_PORT_MODE 0x2010u
#define BEXEL_PORT_MODE_RESET_REQUEST 0x8000u
#define BEXEL_PORT_CONTROL_MASK 0x1Cu
#define BEXEL_PORT_CONTROL_10G 0x15u
#define BEXEL_PORT_CONTROL_1G 0x4u
// The MDIO frame register (always through window 0) and its done register.
#define BEXEL_MDIO_CONTROL 0x2084u
#define BEXEL_MDIO_STATUS 0x21F0u
#define BEXEL_MDIO_DONE 0x1u

// Statistics counters of port 0 (port 1: + 0x200).
#define BEXEL_STAT_TX_OCTETS_LOW 0x2100u
#define BEXEL_STAT_TX_OCTETS_HIGH 0x2104u
#define BEXEL_STAT_TX_GOOD_LOW 0x2108u
#define BEXEL_STAT_TX_GOOD_HIGH 0x210Cu
#define BEXEL_STAT_TX_ERRORS 0x2110u
#define BEXEL_STAT_TX_DROPPED 0x2114u
#define BEXEL_STAT_TX_BROADCAST 0x2118u
#define BEXEL_STAT_TX_MULTICAST 0x2138u
#define BEXEL_STAT_RX_OCTETS_LOW 0x213Cu
#define BEXEL_STAT_RX_OCTETS_HIGH 0x2140u
#define BEXEL_STAT_RX_GOOD_LOW 0x2144u
#define BEXEL_STAT_RX_GOOD_HIGH 0x2148u
#define BEXEL_STAT_RX_CRC_ERRORS 0x214Cu
#define BEXEL_STAT_RX_LENGTH_ERRORS 0x2150u
#define BEXEL_STAT_RX_BROADCAST 0x2154u
#define BEXEL_STAT_RX_DROPPED 0x2174u
#define BEXEL_STAT_RX_OVERSIZE 0x2178u
#define BEXEL_STAT_RX_MULTICAST 0x217Cu
#define BEXEL_STAT_RX_PAUSE 0x2180u
#define BEXEL_STAT_RX_UNDERSIZE 0x2184u
#define BEXEL_STAT_RX_FRAGMENTS 0x2188u

// Link blocks: 0x2800 for port 0, 0x2A00 for port 1.
#define BEXEL_LINK_BLOCK(port) (0x2800u + 0x200u * (u32)(port))
#define BEXEL_LINK_STATUS 0x00u
#define BEXEL_LINK_STATUS_UP_MASK 0x0F0F0000u
#define BEXEL_LINK_RESET 0x08u
#define BEXEL_LINK_LANES 0x0Cu
#define BEXEL_LINK_LANES_UP_MASK 0xFu
#define BEXEL_LINK_TYPE1_SETUP 0x34u
#define BEXEL_LINK_SERDES 0x38u

// MAC initialisation and receive-filter registers.
#define BEXEL_MAC_SETUP 0x5004u
#define BEXEL_MAC_THRESHOLD0 0x5008u
#define BEXEL_MAC_THRESHOLD1 0x5010u
#define BEXEL_MAC_THRESHOLD2 0x5018u
#define BEXEL_MAC_THRESHOLD3 0x5020u
#define BEXEL_MAC_BUS_SETUP 0x08E8u
#define BEXEL_MAC_DMA_SETUP 0x10C8u
#define BEXEL_RX_FILTER_CONTROL 0x6000u
#define BEXEL_RX_FILTER_ENABLE 0x6010u
#define BEXEL_RX_FILTER_UNICAST 0x6018u
#define BEXEL_RX_FILTER_BROADCAST 0x6020u
#define BEXEL_RX_FILTER_MULTICAST 0x6028u
#define BEXEL_RX_FILTER_STATION 0x6030u
#define BEXEL_RX_FILTER_HASH0 0x6070u
#define BEXEL_RX_FILTER_HASH1 0x6078u
#define BEXEL_RX_SETUP_B8 0x60B8u
#define BEXEL_RX_SETUP_C0 0x60C0u
#define BEXEL_RX_SETUP_C8 0x60C8u
#define BEXEL_STATION_ADDRESS_LOW 0x6200u
#define BEXEL_STATION_ADDRESS_HIGH 0x6204u
#define BEXEL_STATION_ADDRESS_VALID 0x100000u
#define BEXEL_RX_PROMISCUOUS 0x5800u
