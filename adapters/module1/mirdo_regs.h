// Registers of the 10/100 controllers (Mirdo): the 32-byte control/status window, its bits, the command
// codes of the system control block (SCB), the layouts of command blocks and receive frame descriptors in
// host memory, and the PHY registers the family uses. Every number of the family's hardware is named here.
#pragma once
#include "hwatypes.h"

// ---- the register window --------------------------------------------------------------------------------
#define MIRDO_CSR_WINDOW_BYTES 32u

#define MIRDO_SCB_STATUS 0x00u  // byte: bits 7:6 command-unit status; word bits 5:2 receive-unit status
#define MIRDO_SCB_STATACK 0x01u // byte: interrupt causes (any bit set: one is pending)
#define MIRDO_SCB_COMMAND 0x02u // byte: command code; the device clears it when taken
#define MIRDO_SCB_INTERRUPT_MASK 0x03u // byte: bit 0 masks every interrupt
#define MIRDO_SCB_GENERAL_POINTER 0x04u
#define MIRDO_PORT 0x08u
#define MIRDO_FLASH_CONTROL 0x0Cu
#define MIRDO_EEPROM_CONTROL 0x0Eu
#define MIRDO_MDI_CONTROL 0x10u
#define MIRDO_LINK_CHANGE 0x18u
#define MIRDO_GENERAL_CONTROL 0x1Cu
#define MIRDO_GENERAL_STATUS 0x1Du

// SCB status
#define MIRDO_CU_STATUS_MASK 0xC0u
#define MIRDO_CU_STATUS_SHIFT 6u
#define MIRDO_RU_STATUS_MASK 0x3Cu
#define MIRDO_RU_STATUS_READY 0x10u
#define MIRDO_RU_STATUS_NO_RESOURCES 0x08u
#define MIRDO_INTERRUPT_MASK_ALL 0x01u

// SCB command codes
#define MIRDO_SCB_RU_START 0x01u
#define MIRDO_SCB_RU_ABORT 0x04u
#define MIRDO_SCB_RU_LOAD_BASE 0x06u
#define MIRDO_SCB_CU_START 0x10u
#define MIRDO_SCB_CU_RESUME 0x20u
#define MIRDO_SCB_LOAD_DUMP_ADDRESS 0x40u
#define MIRDO_SCB_CU_LOAD_BASE 0x60u
#define MIRDO_SCB_DUMP_RESET 0x70u
#define MIRDO_SCB_COMMAND_POLLS 100u
#define MIRDO_SCB_COMMAND_POLL_US 5u
// A set-up command block's completion: polls and their spacing.
#define MIRDO_CB_DONE_POLLS 100u
#define MIRDO_CB_DONE_POLL_US 10u

// PORT
#define MIRDO_PORT_SOFTWARE_RESET 0x0u
#define MIRDO_PORT_SELECTIVE_RESET 0x2u
#define MIRDO_PORT_RESET_US 20u // the wait after a PORT reset

// flash control
#define MIRDO_FLASH_WRITE_ENABLE 0x01u
#define MIRDO_FLASH_WRITE_DISABLE 0x02u

// EEPROM control
#define MIRDO_EE_SK 0x01u
#define MIRDO_EE_CS 0x02u
#define MIRDO_EE_DI 0x04u
#define MIRDO_EE_DO 0x08u

// MDI control
#define MIRDO_MDI_WRITE 0x04000000u
#define MIRDO_MDI_READ 0x08000000u
#define MIRDO_MDI_READY 0x10000000u
#define MIRDO_MDI_REGISTER_SHIFT 16u
#define MIRDO_MDI_PHY_SHIFT 21u
#define MIRDO_MDI_FIELD_MASK 0x1Fu // the register and PHY address fields are five bits each
#define MIRDO_MDI_DATA_MASK 0xFFFFu
#define MIRDO_MDI_POLLS 100u
#define MIRDO_MDI_POLL_US 20u

// link change, general control and status
#define MIRDO_LINK_CHANGED 0x80000000u
#define MIRDO_GENERAL_CONTROL_BIT2 0x04u
#define MIRDO_GENERAL_CONTROL_PHY_RESET 0x08u
#define MIRDO_GENERAL_STATUS_BIT6 0x40u

// ---- command blocks --------------------------------------------------------------------------------------
#define MIRDO_CB_BYTES 2048u
#define MIRDO_CB_ALIGNMENT 4096u
#define MIRDO_CB_STATUS 0u
#define MIRDO_CB_COMMAND 2u
#define MIRDO_CB_LINK 4u
#define MIRDO_CB_DATA 8u      // IA setup address, configure map, transmit TBD address
#define MIRDO_CB_TX_COUNT 12u // byte count, bit 15 set
#define MIRDO_CB_TX_THRESHOLD 14u
#define MIRDO_CB_TX_TBD_NUMBER 15u
#define MIRDO_CB_TX_FRAME 16u
#define MIRDO_CB_COMPLETE 0x8000u
#define MIRDO_CB_OK 0x2000u
#define MIRDO_CB_CODE_MASK 0x0007u
#define MIRDO_CB_NOP 0u
#define MIRDO_CB_IA_SETUP 1u
#define MIRDO_CB_CONFIGURE 2u
#define MIRDO_CB_TRANSMIT 4u
#define MIRDO_CB_SF 0x0008u // kept 0: simplified transmit mode
#define MIRDO_CB_SUSPEND 0x4000u
#define MIRDO_CB_END_OF_LIST 0x8000u
#define MIRDO_CB_TX_COUNT_EOF 0x8000u
#define MIRDO_NO_TBD 0xFFFFFFFFu
#define MIRDO_MAX_FRAME_BYTES 1518u
#define MIRDO_DEFAULT_CB_COUNT 64u

// ---- receive frame descriptors -----------------------------------------------------------------------
#define MIRDO_RFD_BYTES 2064u
#define MIRDO_RFD_ALIGNMENT 4096u
#define MIRDO_RFD_STATUS 0u
#define MIRDO_RFD_COMMAND 2u
#define MIRDO_RFD_LINK 4u
#define MIRDO_RFD_RBD 8u
#define MIRDO_RFD_ACTUAL_COUNT 12u
#define MIRDO_RFD_SIZE 14u
#define MIRDO_RFD_DATA 16u
#define MIRDO_RFD_DATA_BYTES 2048u
#define MIRDO_RFD_COMPLETE 0x8000u
#define MIRDO_RFD_END_OF_LIST 0x8000u
#define MIRDO_RFD_COUNT_MASK 0x3FFFu
#define MIRDO_RFD_F 0x4000u
#define MIRDO_RFD_EOF 0x8000u
#define MIRDO_DEFAULT_RFD_COUNT 256u

// ---- statistics dump area ---------------------------------------------------------------------------------
#define MIRDO_DUMP_AREA_BYTES 184u
#define MIRDO_DUMP_COUNTERS 16u
#define MIRDO_DUMP_COMPLETION 64u // offset of the completion word
#define MIRDO_DUMP_READ_BYTES 84u
#define MIRDO_DUMP_RESET_DONE 0xA007u
// Counters of the dump, in dump order, that the diagnostics read.
#define MIRDO_DUMP_TX_GOOD 0u
#define MIRDO_DUMP_RX_GOOD 9u
#define MIRDO_DUMP_RX_CRC_ERRORS 10u
#define MIRDO_DUMP_RX_OVERRUNS 13u

// ---- EEPROM words ----------------------------------------------------------------------------------------
#define MIRDO_EEPROM_CHECKSUM_SUM 0xBABAu
#define MIRDO_EEPROM_WORD_CONTROL 3u
#define MIRDO_EEPROM_MDIX 0x0080u // word 3 bit 7
#define MIRDO_EEPROM_LOM 0x0800u  // word 3 bit 11
#define MIRDO_EEPROM_NVM_VERSION 8u
#define MIRDO_EEPROM_WORD13 13u
#define MIRDO_EEPROM_ASF_CRC_WORD 247u
#define MIRDO_EEPROM_ASF_FIRST_BYTE 128u
#define MIRDO_EEPROM_MAX_WORDS 256u

// ---- PCI configuration dwords of the flash ----------------------------------------------------------------
#define MIRDO_PCI_FLASH_BAR_DWORD 6u
#define MIRDO_PCI_EXPANSION_ROM_DWORD 12u
#define MIRDO_EXPANSION_ROM_DECODE 0x1u
#define MIRDO_FLASH_PROBE_BYTES 0x5556u // the identification writes at 0x5555
#define MIRDO_FLASH_MAX_WINDOW 0x10000u

// ---- PHY --------------------------------------------------------------------------------------------------
#define MIRDO_PHY_CONTROL 0u
#define MIRDO_PHY_STATUS 1u
#define MIRDO_PHY_ID1 2u
#define MIRDO_PHY_ID2 3u
#define MIRDO_PHY_ADVERTISE 4u
#define MIRDO_PHY_PARTNER 5u
#define MIRDO_PHY_SPEED_STATUS 16u // other PHYs: bits 1:0 speed and duplex
#define MIRDO_PHY_A_STATUS 17u     // A-group: bit 10 link, bits 14:13 speed and duplex
#define MIRDO_PHY_FIBER_CONTROL 19u
// Register 19 bits 7:6, the fiber mode the set-up selects (10b).
#define MIRDO_PHY_FIBER_MODE_MASK 0x00C0u
#define MIRDO_PHY_FIBER_MODE 0x0080u
#define MIRDO_PHY_A_LED 25u
#define MIRDO_PHY_LED 27u
#define MIRDO_PHY_MDIX 28u

#define MIRDO_PHY_CONTROL_RESET 0x8000u
#define MIRDO_PHY_CONTROL_LOOPBACK 0x4000u
#define MIRDO_PHY_CONTROL_SPEED100 0x2000u
#define MIRDO_PHY_CONTROL_AUTONEG 0x1000u
#define MIRDO_PHY_CONTROL_POWER_DOWN 0x0800u
#define MIRDO_PHY_CONTROL_ISOLATE 0x0400u
#define MIRDO_PHY_CONTROL_RESTART_AUTONEG 0x0200u
#define MIRDO_PHY_CONTROL_FULL_DUPLEX 0x0100u
#define MIRDO_PHY_STATUS_LINK 0x0004u
#define MIRDO_PHY_STATUS_AUTONEG_DONE 0x0020u
#define MIRDO_PHY_ADVERTISE_PAUSE 0x0400u
#define MIRDO_PHY_A_STATUS_LINK 0x0400u
#define MIRDO_PHY_A_STATUS_SPEED_SHIFT 13u
#define MIRDO_PHY_PARTNER_BIT14 0x4000u
#define MIRDO_PHY_LED_MAC_TYPE_BIT 0x8000u // register 27 bit 15: the PHY-based MAC type refinement
#define MIRDO_PHY_MDIX_BIT 0x0080u

// ---- the fibre board --------------------------------------------------------------------------------------
#define MIRDO_FIBER_SUBSYSTEM_VENDOR 0x0E11u
#define MIRDO_FIBER_SUBSYSTEM_ID 0xB0E1u
#define MIRDO_FIBER_PHY_ADDRESS 0u
#define MIRDO_COPPER_PHY_ADDRESS 1u
