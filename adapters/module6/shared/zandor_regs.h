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

// PF registers.
#define ZANDOR_RESET_PATTERN_REG 0x0007u // written 0x55555555 at reset
#define ZANDOR_RESET_PATTERN 0x55555555u
#define ZANDOR_MAC_WORD0 0x0028u // bits 31:24 = 0xFF; MAC bytes 3..5
#define ZANDOR_MAC_WORD1 0x0029u // bits 7:0 = 0xFF; MAC bytes 0..2
#define ZANDOR_DGLORTMAP(i) (0x0030u + (i))
#define ZANDOR_DGLORT_ENTRIES 8u
#define ZANDOR_DGLORTMAP_NONE 0xFFFFu
#define ZANDOR_FAULT_PCIE 0x0008u // fault record blocks: address low, high, info, function/valid
#define ZANDOR_FAULT_DMA 0x0010u
#define ZANDOR_FAULT_SWITCH 0x001Cu
#define ZANDOR_FAULT_VALID 0x8000u
#define ZANDOR_FAULT_PF 0x4000u
#define ZANDOR_DMA_CTRL_PF 0x20C3u // bits 7 and 3: work pending
#define ZANDOR_DMA_CTRL_PENDING 0x88u
#define ZANDOR_DMA_CTRL_DATAPATH_RESET 0x20000000u
#define ZANDOR_DMA_CTRL_INIT 0x8111u
#define ZANDOR_DMA_CTRL2 0x20C4u // bit 13: the switch is ready
#define ZANDOR_DMA_CTRL2_SWITCH_READY 0x2000u
#define ZANDOR_DMA_TUNE0 0x20C5u
#define ZANDOR_DMA_TUNE0_INIT 0x300FF6u
#define ZANDOR_DMA_TUNE1 0x20C6u
#define ZANDOR_DMA_TUNE1_INIT 0x39u
#define ZANDOR_TQMAP(j) (0x2800u + (j))
#define ZANDOR_RQMAP(j) (0x3000u + (j))
#define ZANDOR_QMAP_ENTRIES 2048u
#define ZANDOR_PHYS_DMA_MASK 0x381Cu
#define ZANDOR_MSIX_VECTOR_CTRL(n) (0x11003u + 4u * (n))
#define ZANDOR_ITR_SYNC 0x12000u // interrupt moderator control
#define ZANDOR_ITR_SYNC_ON 0x400u
#define ZANDOR_ITR2(n) (0x12800u + 2u * (n)) // the vector that precedes vector n
#define ZANDOR_ITR_LAST_PF 0x12A00u
#define ZANDOR_DMA_RESET_DONE 0x13000u
#define ZANDOR_DMA_RESET_DONE_BIT 0x100u
#define ZANDOR_VLAN_TABLE_VSI(v, w) (0x14000u + 128u * (v) + (w))
#define ZANDOR_PF_QUEUES 256u
#define ZANDOR_PF_VECTORS 256u

// Queue blocks (64 words per queue).
#define ZANDOR_TXQ(q, off) (0x8000u + 64u * (q) + (off))
#define ZANDOR_RXQ(q, off) (0x4000u + 64u * (q) + (off))
#define ZANDOR_TXDCTL 6u // bit 14: queue enabled
#define ZANDOR_TXDCTL_ENABLE 0x4000u
#define ZANDOR_TXQCTL 7u // bits 6:0 owner tag
#define ZANDOR_TXQCTL_OWNER 0x7Fu
#define ZANDOR_TXQCTL_TC_SHIFT 7u // bits 9:7 traffic class
#define ZANDOR_TXQCTL_TC_MASK 0x380u
#define ZANDOR_TXQCTL_INIT 0x1000003Fu // OR default VLAN << 16
#define ZANDOR_TX_TUNE 3u
#define ZANDOR_TX_TUNE_INIT 0x2A20u
#define ZANDOR_TX_INT 12u // (q << 3) OR 0x50000 at init
#define ZANDOR_TX_INT_INIT 0x50000u
#define ZANDOR_TX_SGLORT 13u
#define ZANDOR_RX_TUNE 3u
#define ZANDOR_RX_TUNE_INIT 0xA220u
#define ZANDOR_RX_SGLORT 14u
#define ZANDOR_TQPTC 9u  // packets
#define ZANDOR_TQBTC 10u // bytes, low word then high 16 bits
#define ZANDOR_RXQCTL 6u // bit 0: queue enabled; bits 8:2 owner tag
#define ZANDOR_RXQCTL_ENABLE 0x1u
#define ZANDOR_RXQCTL_OWNER 0x1FCu
#define ZANDOR_RQPRC 10u // packets
#define ZANDOR_RQPDC 11u // drops
#define ZANDOR_RQBRC 12u // bytes, low word then high 16 bits

// Queue rings and the DMA units of the transmit/receive set-up (offsets in a queue's 64-word block).
#define ZANDOR_Q_RING_LOW 0u
#define ZANDOR_Q_RING_HIGH 1u
#define ZANDOR_Q_RING_LEN 2u // bytes
#define ZANDOR_Q_HEAD 4u
#define ZANDOR_Q_TAIL 5u
#define ZANDOR_TXDCTL_PUSH 0x10000000u // bit 28: descriptors come through the push window
#define ZANDOR_TXQCTL_SETUP 0u
#define ZANDOR_TX_REG14 14u
#define ZANDOR_TX_REG14_SETUP 1u
#define ZANDOR_RX_REG7 7u
#define ZANDOR_RX_REG7_SETUP 0x301u
#define ZANDOR_RXQCTL_SETUP 0xFDu
#define ZANDOR_SRRCTL 9u // (buffer size >> 8) | 0x100 | 0x8000
#define ZANDOR_SRRCTL_FLAGS 0x8100u
#define ZANDOR_DMA_CTRL_TX_ON 0x1u // in ZANDOR_DMA_CTRL_PF
#define ZANDOR_DMA_CTRL_RX_ON 0x10u
#define ZANDOR_DMA_CTRL_RX_SETUP 0x110u
#define ZANDOR_DGLORTMAP_SETUP 0xFFFF0000u
#define ZANDOR_PUSH_WINDOW(q, i) (0x40000u + 1024u * (q) + 4u * (i)) // four words per descriptor slot
#define ZANDOR_PUSH_SLOTS 256u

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

// ---- virtual functions: the VF's own window and the PF's resources for its VFs
// ----------------------------- VF register 0 bit 3: function reset, reads back set while it runs.
#define ZANDOR_CTRL_VF_RESET 0x8u
#define ZANDOR_VF_MAX_QUEUES 16u
// While a queue is idle its ring-base words carry the MAC address a PF hands its VF: low word MAC[3..5] in
// bits 31:8 (bits 7:0 zero), high word 0xFF in bits 31:24 and MAC[0..2] below; ring-length bits 11:9 carry
// the interrupt-throttle scale.
#define ZANDOR_TX_MAC_LOW 0u
#define ZANDOR_TX_MAC_HIGH 1u
#define ZANDOR_RX_MAC_LOW 0u
#define ZANDOR_RX_MAC_HIGH 1u
#define ZANDOR_MAC_LOW_MARK_MASK 0xFFu
#define ZANDOR_MAC_HIGH_MARK 0xFF000000u
#define ZANDOR_TX_RING_LEN 2u
#define ZANDOR_TX_ITR_SHIFT 9u
#define ZANDOR_TX_ITR_MASK 0x7u
#define ZANDOR_TXQCTL_VID_SHIFT 16u // bits 27:16 default VLAN
#define ZANDOR_TXQCTL_VID_MASK 0x0FFF0000u
#define ZANDOR_TXQCTL_VF_OWNER 0x40u // VF queues own tags 64 + n
#define ZANDOR_TXQCTL_VF_SHIFT 10u   // VF number of a VF queue
#define ZANDOR_RXQCTL_OWNER_SHIFT 2u
#define ZANDOR_RXQCTL_PF_OWNER 0xFCu // owner tag 0x3F
#define ZANDOR_RXQ_VF_CTL 7u
#define ZANDOR_RXQ_VF_CTL_INIT 0x201u
#define ZANDOR_PF_FIRST_POOL_QUEUE 128u // queues from here up may go to VF pools
#define ZANDOR_PF_FIRST_VF_VECTOR 256u
#define ZANDOR_ITR_LAST_VF_VECTOR 767u
#define ZANDOR_MAX_VSI 64u
#define ZANDOR_PFVFMBMEM_WORDS 16u
// VF n's transmit rate limiter.
#define ZANDOR_TC_CREDIT(n) (0x2000u + (n))
#define ZANDOR_TC_CREDIT_RESET 0x1FFFFFu
#define ZANDOR_TC_MAXCREDIT(n) (0x2040u + (n))
#define ZANDOR_TC_RATE(n) (0x2080u + (n)) // interval OR multiplier
#define ZANDOR_TC_UNIT 0x10000u
#define ZANDOR_TC_INTERVAL_NONE 0xFFFFu
#define ZANDOR_VF_RESET_EVENTS(i) (0x18846u + (i)) // one bit per VF, write 1 to clear
// Per-VSI RSS tables.
#define ZANDOR_RSSRK_VSI(v, i) (0x0800u + 16u * (v) + (i))
#define ZANDOR_RETA_VSI(v, i) (0x1000u + 32u * (v) + (i))
#define ZANDOR_MRQC_VSI(v) (0x2100u + (v))

// ---- diagnostics: the vector table in the register set, the vector triggers, the queue interrupt words
// Vector v's table entry: message address low and high, message data, vector control
// (ZANDOR_MSIX_VECTOR_CTRL).
#define ZANDOR_MSIX_ADDR_LOW(v) (0x11000u + 4u * (v))
#define ZANDOR_MSIX_ADDR_HIGH(v) (0x11001u + 4u * (v))
#define ZANDOR_MSIX_DATA(v) (0x11002u + 4u * (v))
#define ZANDOR_MSIX_VECTOR_MASKED 0x1u
#define ZANDOR_MSIX_VECTORS 768u // PF and VF vectors
// Vector v's trigger word; ZANDOR_ITR_FIRE written to it sends the vector's message now.
#define ZANDOR_ITR(v) (0x12400u + (v))
#define ZANDOR_ITR_FIRE 0x90000000u
// Queue-block word 8 of the transmit and receive blocks: the queue's interrupt setting.
#define ZANDOR_Q_INTERRUPT 8u
#define ZANDOR_Q_INTERRUPT_HOLD 0x300u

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
