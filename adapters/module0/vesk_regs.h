// Register offsets and bits that the generic layers of the gigabit shared code use (hardware format, the
// layout of every MAC but the oldest; vesk_osdep.h translates for that one). Chip files keep their own
// registers beside their code.
#pragma once

#define VESK_CTRL 0x00000u
#define VESK_CTRL_MASTER_DISABLE 0x00000004u // bit 2: PCI Express master disable
#define VESK_CTRL_SWDPIN0 0x00040000u        // bit 18: fibre LED
#define VESK_CTRL_SWDPIO0 0x00400000u        // bit 22: fibre LED direction

#define VESK_STATUS 0x00008u
#define VESK_STATUS_LAN_ID_MASK 0x0000000Cu // bits 3:2
#define VESK_STATUS_LAN_ID_SHIFT 2
#define VESK_STATUS_PCI66 0x00000800u      // bit 11
#define VESK_STATUS_BUS64 0x00001000u      // bit 12
#define VESK_STATUS_PCIX_MODE 0x00002000u  // bit 13
#define VESK_STATUS_PCIX_SPEED 0x0000C000u // bits 15:14
#define VESK_STATUS_PCIX_SPEED_SHIFT 14
#define VESK_STATUS_MASTER_PENDING 0x00080000u // bit 19

#define VESK_EEC 0x00010u
#define VESK_EEC_SK 0x00000001u             // clock
#define VESK_EEC_CS 0x00000002u             // chip select
#define VESK_EEC_DI 0x00000004u             // data to the EEPROM
#define VESK_EEC_DO 0x00000008u             // data from the EEPROM
#define VESK_EEC_REQ 0x00000040u            // access request
#define VESK_EEC_GNT 0x00000080u            // access grant
#define VESK_EEC_AUTO_RD 0x00000200u        // bit 9: NVM auto-read done
#define VESK_EEC_FLASH_DETECTED 0x00080000u // bit 19: flash attached (g129 class)

#define VESK_EERD 0x00014u
#define VESK_EEWR 0x0102Cu
#define VESK_NVM_RW_REG_START 0x00000001u
#define VESK_NVM_RW_REG_DONE 0x00000002u
#define VESK_NVM_RW_ADDR_SHIFT 2
#define VESK_NVM_RW_REG_DATA_SHIFT 16

#define VESK_CTRL_EXT 0x00018u
#define VESK_CTRL_EXT_EE_RST 0x00002000u // bit 13: NVM reload

#define VESK_INT_MASK_CLEAR 0x000D8u

#define VESK_TX_CTRL 0x00400u
#define VESK_TX_CTRL_COLD_MASK 0x003FF000u // bits 21:12 collision distance
#define VESK_TX_CTRL_COLD_SHIFT 12
#define VESK_COLLISION_DISTANCE 0x3Fu

#define VESK_ADAPTIVE_IFS 0x00458u

#define VESK_LED_CTRL 0x00E00u
#define VESK_LED_MODE_MASK 0x0Fu
#define VESK_LED_IVRT 0x40u
#define VESK_LED_BLINK 0x80u
#define VESK_LED_MODE_ON 0x0Eu
#define VESK_LED_MODE_OFF 0x0Fu

#define VESK_EXT_CONFIG_CTRL 0x00F00u
#define VESK_EXT_CONFIG_CTRL_SWFLAG 0x00000020u // bit 5: software flag

#define VESK_MCAST_TABLE 0x05200u
#define VESK_RX_ADDR_LOW0 0x05400u
#define VESK_RX_ADDR_HIGH0 0x05404u
#define VESK_RX_ADDR_EXT_BASE 0x054E0u // entry 16 onward
#define VESK_RX_ADDR_VALID 0x80000000u
#define VESK_VLAN_TABLE 0x05600u
#define VESK_VLAN_TABLE_SIZE 128u

#define VESK_PCIE_CTRL 0x05B00u
#define VESK_PCIE_NO_SNOOP_ALL 0x0000003Fu

#define VESK_SW_SEMAPHORE 0x05B50u
#define VESK_SW_SEMAPHORE_SMBI 0x00000001u
#define VESK_SW_SEMAPHORE_SWESMBI 0x00000002u

#define VESK_WRITE_REG_READY 0x80000000u // indirect 8-bit control registers
#define VESK_WRITE_REG_ADDR_SHIFT 8

// PCI configuration offsets.
#define VESK_PCI_COMMAND 0x04u
#define VESK_PCI_COMMAND_MWI 0x0010u
#define VESK_PCI_HEADER_TYPE 0x0Eu
#define VESK_PCI_HEADER_MULTI_FUNCTION 0x80u
#define VESK_PCIX_COMMAND 0xE6u
#define VESK_PCIX_COMMAND_MMRBC_MASK 0x000Cu
#define VESK_PCIX_COMMAND_MMRBC_SHIFT 2
#define VESK_PCIX_STATUS_HIGH 0xEAu
#define VESK_PCIX_STATUS_HI_MMRBC_MASK 0x0060u
#define VESK_PCIX_STATUS_HI_MMRBC_SHIFT 5
#define VESK_PCIX_MMRBC_4K 3u
#define VESK_PCIX_MMRBC_2K 2u
#define VESK_PCIE_LINK_STATUS 0x12u
#define VESK_PCIE_LINK_SPEED_MASK 0x000Fu
#define VESK_PCIE_LINK_WIDTH_MASK 0x03F0u
#define VESK_PCIE_LINK_WIDTH_SHIFT 4

// NVM words the generic layers interpret.
#define VESK_NVM_COMPAT 0x0003u
#define VESK_NVM_ID_LED_SETTINGS 0x0004u
#define VESK_NVM_VERSION 0x0005u
#define VESK_NVM_PBA_OFFSET_0 0x0008u
#define VESK_NVM_PBA_OFFSET_1 0x0009u
#define VESK_NVM_PBA_PTR_GUARD 0xFAFAu
#define VESK_NVM_ALT_MAC_ADDR_PTR 0x0037u
#define VESK_NVM_COMB_VER_PTR 0x003Du
#define VESK_NVM_CHECKSUM_REG 0x003Fu
#define VESK_NVM_SUM 0xBABAu
#define VESK_NVM_ETRACK_LOW 0x0042u
#define VESK_NVM_ETRACK_HIGH 0x0043u
#define VESK_NVM_LED_DEFAULT 0x8911u
