// Registers of the 100-gigabit controllers: offsets in the register BAR and their fields.
#pragma once
#include "lorcore/lor_reset.h"

// The register BAR the library maps; every register lies inside it.
#define LORVO_REGISTER_SPACE_BYTES 0x800000u

// PF identity and queue allocation.
#define LORVO_PF_FUNC_RID 0x9E880u
#define LORVO_PF_FUNC_RID_PF_NUM_MASK 0x7u
#define LORVO_PFLAN_TX_QALLOC 0x1D2580u
#define LORVO_PFLAN_RX_QALLOC 0x1D2500u

// Firmware: the debug-firmware bit, the firmware state (recovery codes in bits 16..23) and the
// second recovery indication.
#define LORVO_FW_DEBUG 0x75750u
#define LORVO_FW_DEBUG_ACTIVE 0x1u
#define LORVO_FW_STATE 0x83048u
#define LORVO_FW_STATE_SHIFT 16u
#define LORVO_FW_STATE_MASK 0xFFu
#define LORVO_FW_RECOVERY_STATUS 0xB6134u
#define LORVO_FW_RECOVERY_STATUS_MASK 0x3u
#define LORVO_FW_RECOVERY_STATUS_PENDING 0x2u

// The LLDP agent's DCBX state (bits 0-2).
#define LORVO_PRTDCB_GENS 0x83020u
#define LORVO_PRTDCB_GENS_DCBX_STATUS_MASK 0x7u

// Interrupt enable of the PF (bit 2: MSI interrupts on).
#define LORVO_PF_INT_CTL 0x9DF00u
#define LORVO_PF_INT_CTL_ENABLE 0x4u

// Flash state at open.
#define LORVO_FLASH_STATUS 0xB6100u
#define LORVO_FLASH_STATUS_NVM_PRESENT 0x1u
#define LORVO_FLASH_STATUS_SR_SIZE_SHIFT 5u
#define LORVO_FLASH_STATUS_SR_SIZE_MASK 0x7u
#define LORVO_FLASH_STATUS_BANK1_VALID 0x100u
#define LORVO_FLASH_STATUS_ALT_STRUCT 0x800000u
#define LORVO_FLASH_STATUS_SR_READY 0x2000000u
#define LORVO_FLASH_ACCESS 0xB6108u
#define LORVO_FLASH_ACCESS_VALID_IMAGE 0x40u
#define LORVO_FLASH_EXPOSURE 0x9DE74u
#define LORVO_FLASH_EXPOSURE_ON_BAR 0x8u // the flash is readable through the memory BAR
// Where the memory BAR shows the flash when it is exposed.
#define LORVO_FLASH_BAR_WINDOW_OFFSET 0x1000000u

// The SPI flash controller: operation, address and length, then the command word; its bit 31 reads set
// while the controller works, the status tells how the transfer ended, a read's dwords come from the
// read-data register in turn.
#define LORVO_SPI_COMMAND 0xB7020u
#define LORVO_SPI_COMMAND_BUSY 0x80000000u
#define LORVO_SPI_COMMAND_READ 0x80000003u
#define LORVO_SPI_COMMAND_DWORDS_SHIFT 8u
#define LORVO_SPI_STATUS 0xB7024u
#define LORVO_SPI_STATUS_ERROR 0x80000000u
#define LORVO_SPI_STATUS_SIZE_MISMATCH 0x40000000u
#define LORVO_SPI_OPERATION 0xB70F4u
#define LORVO_SPI_OPERATION_READ 0x11000u
#define LORVO_SPI_ADDRESS 0xB70F8u
#define LORVO_SPI_LENGTH 0xB70FCu
#define LORVO_SPI_READ_DATA 0xB7300u
// Writes and erases: the command word (start and the write bit), the operations, the write FIFO every dword
// of a write goes through in turn, and the length an erase names (an erase clears one 4-KB sector).
#define LORVO_SPI_COMMAND_WRITE 0xC0000003u
#define LORVO_SPI_OPERATION_WRITE 0x21000u
#define LORVO_SPI_OPERATION_ERASE 0x41000u
#define LORVO_SPI_WRITE_DATA 0xB7100u
#define LORVO_SPI_ERASE_LENGTH 16u
// A transfer moves 4 to 64 bytes, whole dwords, within one 64-byte line of the flash.
#define LORVO_SPI_MIN_BYTES 4u
#define LORVO_SPI_MAX_BYTES 64u
#define LORVO_SPI_LINE_BYTES 64u

// Control-queue register sets: each ring has base low, base high, length, head and tail registers. The
// AdminQ block holds the PF's rings and, four bytes on, the tools queue's and two alternates'.
#define LORVO_AQ_SEND_BAL 0x80000u
#define LORVO_AQ_RECV_BAL 0x80080u
#define LORVO_AQ_BAH_STEP 0x100u // base low -> base high -> length -> head -> tail
#define LORVO_AQ_TOOLS_OFFSET 0x40u
#define LORVO_AQ_ALT2_OFFSET 0x44u
#define LORVO_AQ_ALT3_OFFSET 0x48u
#define LORVO_MBX_SEND_BAL 0x22E100u
#define LORVO_MBX_RECV_BAL 0x22E380u
#define LORVO_MBX_STEP 0x80u
#define LORVO_SB_SEND_BAL 0x22FC00u
#define LORVO_SB_RECV_BAL 0x22FE80u
#define LORVO_SB_STEP 0x80u
#define LORVO_CQ8_SEND_BAL 0x2300C0u
#define LORVO_CQ9_SEND_BAL 0x22E638u
#define LORVO_CQ_PACKED_STEP 0x4u // the two last kinds pack their ten registers together
#define LORVO_CQ_PACKED_RECV_OFFSET 0x14u

// The PF AdminQ's and the tools queue's length registers (read by the glue's send and ownership code).
#define LORVO_PF_ATQLEN 0x80200u
#define LORVO_PF_ARQLEN 0x80280u
#define LORVO_TOOLS_ATQBAL 0x80040u
#define LORVO_TOOLS_ATQBAH 0x80140u
#define LORVO_TOOLS_ATQLEN 0x80240u
// Any of the tools queue's length bits 28..31: some program uses the queue.
#define LORVO_TOOLS_ATQLEN_IN_USE 0xF0000000u

#define LORVO_CQ_LEN_MASK 0x3FFu
#define LORVO_CQ_LEN_ENABLE 0x80000000u
#define LORVO_CQ_HEAD_MASK 0x3FFu

// The CSR register mailbox: command area (its first dword is also the owner word), reply area, buffer
// window and the control and status word.
#define LORVO_CSR_CMD 0x82000u
#define LORVO_CSR_REPLY 0x82020u
#define LORVO_CSR_BUFFER 0x81000u
#define LORVO_CSR_BUFFER_BYTES 4096u
#define LORVO_CSR_CTRL 0x82040u
#define LORVO_CSR_CTRL_BUSY 0x2u
#define LORVO_CSR_CTRL_ACK 0x4u
#define LORVO_CSR_CTRL_DONE 0x8u
#define LORVO_CSR_ENABLE 0x82044u
#define LORVO_CSR_ENABLE_ON 0x1u

// Resets: the trigger (core, global, EMP), the reset delay in 100-ms units, the global reset in progress,
// the reset-done bits, the PF software reset and the register read to flush the trigger.
#define LORVO_GLGEN_RTRIG LOR_GLGEN_RTRIG
#define LORVO_GLGEN_RTRIG_CORER LOR_GLGEN_RTRIG_CORER
#define LORVO_GLGEN_RTRIG_GLOBR LOR_GLGEN_RTRIG_GLOBR
#define LORVO_GLGEN_RTRIG_EMPFWR LOR_GLGEN_RTRIG_EMPFWR
#define LORVO_GLGEN_RSTCTL LOR_GLGEN_RSTCTL
#define LORVO_GLGEN_RSTCTL_GRSTDEL_MASK LOR_GLGEN_RSTCTL_GRSTDEL_MASK
#define LORVO_GLGEN_RSTAT LOR_GLGEN_RSTAT
#define LORVO_GLGEN_RSTAT_DEVSTATE_MASK LOR_GLGEN_RSTAT_DEVSTATE_MASK
#define LORVO_GLNVM_ULD LOR_GLNVM_ULD
#define LORVO_GLNVM_ULD_DONE_MASK LOR_GLNVM_ULD_DONE_MASK
#define LORVO_PFGEN_CTRL LOR_PFGEN_CTRL
#define LORVO_PFGEN_CTRL_PFSWR LOR_PFGEN_CTRL_PFSWR
#define LORVO_GLGEN_STAT 0xB612Cu

// Interrupt-throttling and rate-limit granularity selector (bits 30-31; 3 selects the coarse pair).
#define LORVO_GL_PWR_MODE_CTL 0xB820Cu
#define LORVO_GL_PWR_MODE_CTL_CAR_MAX_BW_SHIFT 30u
#define LORVO_GL_PWR_MODE_CTL_CAR_MAX_BW_MASK 0x3u
#define LORVO_GL_PWR_MODE_CTL_CAR_MAX_BW_COARSE 0x3u

// Registers the bring-up sets on a fully initialised controller.
#define LORVO_GROUP1_FIXED_0 0x994E0u
#define LORVO_GROUP1_FIXED_1 0x994E4u
#define LORVO_GROUP1_FIXED_VALUE 0x101u
#define LORVO_FIXED_SET_B17 0x99498u
#define LORVO_FIXED_SET_B9_B31 0x1223C4u
#define LORVO_FIXED_SET_B3 0x49318u
#define LORVO_FIXED_FIELD_7_13 0xFC0B8u
#define LORVO_FIXED_FIELD_7_13_SHIFT 7u
#define LORVO_FIXED_FIELD_7_13_MASK 0x7Fu
#define LORVO_FIXED_FIELD_7_13_VALUE 0x3Fu
#define LORVO_FIXED_TABLE_A 0x2D2D68u
#define LORVO_FIXED_TABLE_B 0x2D2DA8u
#define LORVO_FIXED_TABLE_B_VALUE 8u
#define LORVO_FIXED_TABLE_ENTRIES 8u
#define LORVO_FIXED_ONE 0x2941F8u
#define LORVO_PXE_MODE LORVO_FIXED_ONE // writing 1 disables PXE mode
// Registers the bring-up sets on every controller: the sideband gate (LORVO_SB_OCFAB_GATE) and its neighbours.
#define LORVO_SB_GATE_1 0x2300F4u
#define LORVO_SB_GATE_2 0x2300E8u
#define LORVO_SB_GATE_VALUE 0xFFFFu
#define LORVO_SB_ROUTE_0 0x2300F8u
#define LORVO_SB_ROUTE_1 0x2300FCu
#define LORVO_SB_ROUTE_0_VALUE 0x80000001u
#define LORVO_SB_ROUTE_1_VALUE 0x80000002u

// Flexible receive-descriptor profiles: word p of each bank belongs to profile p.
#define LORVO_RXDID_FIELD_BANK_0 0x45C800u
#define LORVO_RXDID_FIELD_BANKS 4u
#define LORVO_RXDID_FLAG_BANK_0 0x45D000u
#define LORVO_RXDID_FLAG_BANKS 5u
#define LORVO_RXDID_BANK_STEP 0x100u

// The sideband (OCFAB) targets answer only while the low byte of this gate reads all ones.
#define LORVO_SB_OCFAB_GATE 0x2300F0u
#define LORVO_SB_OCFAB_GATE_OPEN 0xFFu

// Queue-context registers: dword i of queue q at base + step * i + 4 * q.
#define LORVO_QRX_CONTEXT_BASE 0x280000u
#define LORVO_QRX_CONTEXT_STEP 0x2000u
#define LORVO_QRX_CONTEXT_QUEUES 2048u
#define LORVO_CQ_CONTEXT_BASE 0xF0800u
#define LORVO_CQ_CONTEXT_STEP 0x800u
#define LORVO_CQ_CONTEXT_QUEUES 512u
#define LORVO_TXDB_CONTEXT_BASE 0x2D0000u
#define LORVO_TXDB_CONTEXT_STEP 0x400u
#define LORVO_TXDB_CONTEXT_QUEUES 256u

// Written after every successful package download: together a 48-bit all-ones mask.
#define LORVO_PKG_MASK_LOW 0x20F0FCu
#define LORVO_PKG_MASK_LOW_VALUE 0xFFFFFFFFu
#define LORVO_PKG_MASK_HIGH 0x20F108u
#define LORVO_PKG_MASK_HIGH_VALUE 0x0000FFFFu

// The MAC's own view of the link (bit 30 up; bits 26..29 the speed as the firmware's speed-bit index), and
// the port each PF serves (register + 4 x PF id, bits 0..2).
#define LORVO_PRTMAC_LINK_STATUS 0x1E47A0u
#define LORVO_PRTMAC_LINK_STATUS_UP 0x40000000u
#define LORVO_PRTMAC_LINK_STATUS_SPEED_SHIFT 26u
#define LORVO_PRTMAC_LINK_STATUS_SPEED_MASK 0xFu
#define LORVO_PF_PORT_NUMBER 0x1D2400u
#define LORVO_PF_PORT_NUMBER_STEP 4u
#define LORVO_PF_PORT_NUMBER_MASK 0x7u
// Status registers the diagnostics' register test reads: the port's general status, the PF's PCI status,
// the PCI ids (vendor in the low half), the MAC's receive enable, and the PF's general state.
#define LORVO_PRTGEN_STATUS 0xB8100u
#define LORVO_PFPCI_STATUS1 0x9DA00u
#define LORVO_GLPCI_VENDORID 0x9DEC8u
#define LORVO_PRTMAC_HSEC_CTL_RX_ENABLE 0x1E30E0u
#define LORVO_PFGEN_STATE 0x88000u
// LORVO_GLNVM_ULD bits 0..10: every unit came up after a global reset.
#define LORVO_GLNVM_ULD_ALL_DONE 0x7FFu

// Queue allocation of the PF: bit 31 valid, the first queue from bit 0, the last from bit 16.
#define LORVO_PFLAN_QALLOC_VALID 0x80000000u
#define LORVO_PFLAN_QALLOC_LAST_SHIFT 16u
#define LORVO_PFLAN_TX_QALLOC_MASK 0x3FFFu // first and last queue fields of the transmit register
#define LORVO_PFLAN_RX_QALLOC_MASK 0x7FFu  // and of the receive register

// Statistics counters, free running. Port registers are at base + 8 x port, a counter pair's high half 4
// bytes above its low half; runs of counters (packet classes, frame sizes, the others) 0x40 apart. VSI
// counter pairs are at base + 8 x VSI (classes 0x2000 apart), single VSI counters at base + 4 x VSI.
#define LORVO_STAT_PORT_STRIDE 8u
#define LORVO_STAT_RUN_STEP 0x40u
#define LORVO_STAT_PAIR_HIGH 4u
#define LORVO_STAT_VSI_PAIR_STRIDE 8u
#define LORVO_STAT_VSI_SINGLE_STRIDE 4u
#define LORVO_STAT_VSI_CLASS_STEP 0x2000u
#define LORVO_GLPRT_RX_BYTES 0x380000u
#define LORVO_GLPRT_RX_UNICAST 0x381300u // multicast and broadcast follow at the run step
#define LORVO_GLPRT_TX_BYTES 0x380B40u
#define LORVO_GLPRT_TX_UNICAST 0x3811C0u // likewise
#define LORVO_GLPRT_RX_SIZE_64 0x380900u // seven frame-size bins from 64 to 9522 bytes
#define LORVO_GLPRT_TX_SIZE_64 0x380B80u
// The port's other counters (32 bits), named by the statistics record's index that holds them.
#define LORVO_GLPRT_STAT13 0x380100u
#define LORVO_GLPRT_STAT14 0x3801C0u
#define LORVO_GLPRT_STAT15 0x380180u
#define LORVO_GLPRT_STAT16 0x380040u
#define LORVO_GLPRT_STAT17 0x380080u
#define LORVO_GLPRT_STAT18 0x380140u
#define LORVO_GLPRT_STAT19 0x380280u
#define LORVO_GLPRT_STAT20 0x3802C0u
#define LORVO_GLPRT_STAT21 0x381140u
#define LORVO_GLPRT_STAT22 0x381180u
#define LORVO_GLPRT_STAT23 0x380300u // eight at the run step
#define LORVO_GLPRT_STAT31 0x380500u // eight
#define LORVO_GLPRT_STAT39 0x380D40u // eight
#define LORVO_GLPRT_STAT47 0x380F40u // eight
#define LORVO_GLPRT_STAT55 0x380700u // eight
#define LORVO_GLPRT_STAT70 0x380200u
#define LORVO_GLPRT_STAT71 0x380AC0u
#define LORVO_GLPRT_STAT72 0x380240u
#define LORVO_GLPRT_STAT73 0x380B00u
#define LORVO_GLPRT_STAT81 0x3800C0u
#define LORVO_GLV_RX_BYTES 0x3B0000u // then unicast, multicast, broadcast at the class step
#define LORVO_GLV_RX_DISCARDS 0x294C04u
#define LORVO_GLV_TX_BYTES 0x300000u
#define LORVO_GLV_TX_UNICAST 0x30A000u // then multicast, broadcast at the class step
#define LORVO_GLV_TX_DISCARDS 0x312000u
// LAN queues of the PF, register + 4 x queue: transmit head (the hardware's) and doorbell; receive queue
// control (bit 0 the enable request, bit 2 the queue's enabled status), tail and the per-queue word the
// ring set-up writes 1 to.
#define LORVO_QUEUE_REG_STEP 4u
#define LORVO_QTX_HEAD 0xE0000u
#define LORVO_QTX_DOORBELL 0x2C0000u
#define LORVO_QRX_CTRL 0x120000u
#define LORVO_QRX_CTRL_ENABLE_REQUEST 0x1u
#define LORVO_QRX_CTRL_ENABLED 0x4u
#define LORVO_QRX_TAIL 0x290000u
#define LORVO_QRX_SETUP 0x292000u
#define LORVO_QRX_SETUP_VALUE 1u
// Bit 0: the firmware runs the transmit side.
#define LORVO_TX_ENABLED 0xBC82Cu
#define LORVO_TX_ENABLED_BIT 0x1u
// Transmit completion queues, register + 4 x id (dwords of the completion-queue context): ring address low
// and high, length in entries, generation (bit 0), association with a PF, and 16 cache words at
// + LORVO_TXCQ_CACHE_STEP x word.
#define LORVO_TXCQ_ADDR_LOW LORVO_CQ_CONTEXT_BASE
#define LORVO_TXCQ_ADDR_HIGH 0xF1000u
#define LORVO_TXCQ_LENGTH 0xF1800u
#define LORVO_TXCQ_GENERATION 0xF2000u
#define LORVO_TXCQ_GENERATION_BIT 0x1u
#define LORVO_TXCQ_ASSOCIATION 0xF2800u
#define LORVO_TXCQ_ASSOCIATION_VALID 0x4000u
#define LORVO_TXCQ_ASSOCIATION_PF_MASK 0x7u
#define LORVO_TXCQ_CACHE 0xF3800u
#define LORVO_TXCQ_CACHE_STEP 0x800u
// A completion cache word: transmit queue (bits 0-13), generation (15), descriptor index (16-28), type
// (29-31).
#define LORVO_TXCQ_WORD_QUEUE_MASK 0x3FFFu
#define LORVO_TXCQ_WORD_GENERATION_SHIFT 15u
#define LORVO_TXCQ_WORD_INDEX_SHIFT 16u
#define LORVO_TXCQ_WORD_INDEX_MASK 0x1FFFu
#define LORVO_TXCQ_WORD_TYPE_SHIFT 29u
#define LORVO_TXCQ_WORD_TYPE_MASK 0x7u
