// Registers of the switch-host controller, the one place their numbers are named.
//
// Register numbers are 32-bit word indexes: bit 31 clear indexes the register set (BAR0, byte offset
// = 4 x index); bit 31 set indexes the global register window ("BAR4") by bits 30:0.
#pragma once
#include "hwatypes.h"

// ---- register set (BAR0) -------------------------------------------------------------------------------
#define ZANDOR_REGISTER_SET_BYTES 0x400000u
#define ZANDOR_MSIX_TABLE_BYTES 8192u
#define ZANDOR_GLOBAL_WINDOW_BYTES 0x4000000u
#define ZANDOR_GLOBAL_WINDOW_FLAG 0x80000000u

#define ZANDOR_CTRL 0x0000u // bit 2: this endpoint reaches the global window
#define ZANDOR_CTRL_BAR4_ALLOWED 0x4u
#define ZANDOR_CTRL_EXT 0x0001u // bit 2: switch loopback
#define ZANDOR_CTRL_EXT_SWITCH_LOOPBACK 0x4u
#define ZANDOR_DGLORTDEC(i) (0x0038u + (i))
#define ZANDOR_RSSRK(i) (0x0800u + (i)) // RSS key, ten words
#define ZANDOR_RSSRK_WORDS 10u
#define ZANDOR_RETA(i) (0x1000u + (i)) // RSS redirection, 32 words of four one-byte entries
#define ZANDOR_RETA_WORDS 32u
#define ZANDOR_MRQC 0x2100u // RSS control
#define ZANDOR_MRQC_ENABLE 0x33u
#define ZANDOR_DMA_CTRL 0x20C7u // bit 7 set by the start
#define ZANDOR_DMA_CTRL_START 0x80u
#define ZANDOR_GLOBAL_STATS_BASE 0x3800u      // eight global counters
#define ZANDOR_VLAN_TABLE(i) (0x14000u + (i)) // 128 words, one bit per VLAN
#define ZANDOR_VLAN_TABLE_WORDS 128u
#define ZANDOR_EMULATE_SM 0x1886Au // non-zero: the switch manager is emulated by the PF itself

// Queue blocks (64 words per queue).
#define ZANDOR_TXQ(q, off) (0x8000u + 64u * (q) + (off))
#define ZANDOR_RXQ(q, off) (0x4000u + 64u * (q) + (off))
#define ZANDOR_TXDCTL 6u // bit 14: queue enabled
#define ZANDOR_TXDCTL_ENABLE 0x4000u
#define ZANDOR_TXQCTL 7u // bits 6:0 owner tag
#define ZANDOR_TXQCTL_OWNER 0x7Fu
#define ZANDOR_TQPTC 9u  // packets
#define ZANDOR_TQBTC 10u // bytes, low word then high 16 bits
#define ZANDOR_RXQCTL 6u // bit 0: queue enabled; bits 8:2 owner tag
#define ZANDOR_RXQCTL_ENABLE 0x1u
#define ZANDOR_RXQCTL_OWNER 0x1FCu
#define ZANDOR_RQPRC 10u // packets
#define ZANDOR_RQPDC 11u // drops
#define ZANDOR_RQBRC 12u // bytes, low word then high 16 bits

// Mailboxes.
#define ZANDOR_VFMBX 0x0010u   // VF control register
#define ZANDOR_VFMBMEM 0x0020u // VF mailbox memory: 0x20..0x27 from the PF, 0x28..0x2F to the PF
#define ZANDOR_VFMBMEM_OUT 0x0028u
#define ZANDOR_PFVFMBMEM(n) (0x18000u + 16u * (n)) // PF side of VF n's mailbox memory
#define ZANDOR_PFVFMBX(n) (0x18800u + (n))         // PF side of VF n's control register
#define ZANDOR_PFVF_MAX 64u
#define ZANDOR_SMMBMEM_IN 0x18400u  // switch manager's half
#define ZANDOR_SMMBMEM_OUT 0x18600u // the PF's half
#define ZANDOR_SMMBX 0x18842u
#define ZANDOR_PFVF_MEM_LEN 8u
#define ZANDOR_SM_MEM_LEN 512u

// Mailbox control bits.
#define ZANDOR_MBX_REQ 0x2u
#define ZANDOR_MBX_ACK 0x4u
#define ZANDOR_MBX_REQ_INTERRUPT 0x8u
#define ZANDOR_MBX_ACK_INTERRUPT 0x10u
#define ZANDOR_MBX_INTERRUPT_ENABLE 0x20u
#define ZANDOR_MBX_INTERRUPT_DISABLE 0x40u
#define ZANDOR_MBX_CLEAR_INTERRUPTS (ZANDOR_MBX_REQ_INTERRUPT | ZANDOR_MBX_ACK_INTERRUPT)
#define ZANDOR_MBX_CONNECT_LOCK 0x38u
#define ZANDOR_MBX_DISCONNECT_LOCK 0x42u
#define ZANDOR_MBX_SM_INTERRUPT 0x100u

// ---- global register window (BAR4)
// ---------------------------------------------------------------------------
#define ZANDOR_BAR4_CTRL 0x80000003u // bits 2 and 3 adjusted by a transmit/receive initialisation
#define ZANDOR_FLASH_HOLD_MASK_LOW 0x80000442u
#define ZANDOR_FLASH_HOLD_MASK_HIGH 0x80000443u
#define ZANDOR_FLASH_SEMAPHORE 0x80000800u
#define ZANDOR_SPI_TX_DATA 0x80000C26u
#define ZANDOR_SPI_RX_DATA 0x80000C27u
#define ZANDOR_SPI_HEADER 0x80000C28u
#define ZANDOR_SPI_CONTROL 0x80000C29u

// SPI_CONTROL fields.
#define ZANDOR_SPI_CLOCK_MASK 0x3FFu
#define ZANDOR_SPI_ENABLE 0x400u
#define ZANDOR_SPI_KEEP_MASK 0x7FFu // clock and enable
#define ZANDOR_SPI_SEND_HEADER 0x800u
#define ZANDOR_SPI_DATA_PHASE 0x2000u
#define ZANDOR_SPI_END 0x4000u
#define ZANDOR_SPI_COMMAND_MASK 0x7800u // bits 14:11
#define ZANDOR_SPI_HEADER_LEN_SHIFT 15u // 0 = 4, 1 = 1, 2 = 2 bytes
#define ZANDOR_SPI_DATA_LEN_SHIFT 17u   // 0 = 4, 1 = 1, 2 = 2, 3 = 3 bytes
#define ZANDOR_SPI_BUSY 0x200000u

// ---- PCI configuration space (byte offsets)
// ----------------------------------------------------------------
#define ZANDOR_PCIE_DEVICE_CAPS 0x74u
#define ZANDOR_PCIE_DEVICE_CONTROL 0x78u
#define ZANDOR_PCIE_LINK_CAPS 0x7Cu
#define ZANDOR_PCIE_LINK_STATUS 0x82u
#define ZANDOR_PCIE_MSIX_CONTROL 0xB2u
#define ZANDOR_PCIE_ARI_CAP 0x190u
