// Register offsets and bits that the generic layers of the gigabit shared code and the module's glue
// (kelto_*) use (hardware format, the layout of every MAC but the oldest; vesk_osdep.h translates for
// that one). Chip files keep their own registers beside their code.
#pragma once
#include "hwapcicfg.h"

#define VESK_CTRL 0x00000u
#define VESK_CTRL_FULL_DUPLEX 0x00000001u       // bit 0
#define VESK_CTRL_MASTER_DISABLE 0x00000004u    // bit 2: PCI Express master disable
#define VESK_CTRL_AUTO_SPEED_DETECT 0x00000020u // bit 5
#define VESK_CTRL_SPEED_MASK 0x00000300u        // bits 9:8: 00b 10 Mb/s, 01b 100 Mb/s
#define VESK_CTRL_SPEED_100 0x00000100u
#define VESK_CTRL_FORCE_SPEED 0x00000800u  // bit 11
#define VESK_CTRL_FORCE_DUPLEX 0x00001000u // bit 12
#define VESK_CTRL_SWDPIN0 0x00040000u      // bit 18: fibre LED
#define VESK_CTRL_SWDPIO0 0x00400000u      // bit 22: fibre LED direction
#define VESK_CTRL_PHY_RESET 0x80000000u    // bit 31: holds the PHY in reset

#define VESK_STATUS 0x00008u
#define VESK_STATUS_LAN_ID_MASK 0x0000000Cu // bits 3:2
#define VESK_STATUS_LAN_ID_SHIFT 2
#define VESK_STATUS_PCI66 0x00000800u      // bit 11
#define VESK_STATUS_BUS64 0x00001000u      // bit 12
#define VESK_STATUS_PCIX_MODE 0x00002000u  // bit 13
#define VESK_STATUS_PCIX_SPEED 0x0000C000u // bits 15:14
#define VESK_STATUS_PCIX_SPEED_SHIFT 14
#define VESK_STATUS_MASTER_PENDING 0x00080000u // bit 19
// Bits 13:12 on the g128 backplane part: 01b while the link runs 2500BASE-KX.
#define VESK_STATUS_KX_SPEED_MASK 0x00003000u
#define VESK_STATUS_KX_SPEED_2500 0x00001000u

#define VESK_EEC 0x00010u
#define VESK_EEC_SK 0x00000001u                  // clock
#define VESK_EEC_CS 0x00000002u                  // chip select
#define VESK_EEC_DI 0x00000004u                  // data to the EEPROM
#define VESK_EEC_DO 0x00000008u                  // data from the EEPROM
#define VESK_EEC_REQ 0x00000040u                 // access request
#define VESK_EEC_GNT 0x00000080u                 // access grant
#define VESK_EEC_PRESENT 0x00000100u             // bit 8: an NVM image was loaded (EEPROM present)
#define VESK_EEC_AUTO_RD 0x00000200u             // bit 9: NVM auto-read done
#define VESK_EEC_ADDR_SIZE_MASK 0x00018000u      // bits 16:15, g111 class on: EEPROM address width
#define VESK_EEC_ADDR_SIZE_8 0x00008000u         //   01b: 8-bit addresses
#define VESK_EEC_ADDR_SIZE_16 0x00010000u        //   10b: 16-bit addresses
#define VESK_EEC_BITBANG_ERROR_CLEAR 0x00040000u // bit 18, g127 class: clears a latched bit-bang error
#define VESK_EEC_FLASH_DETECTED 0x00080000u      // bit 19: flash attached (g129 class)

#define VESK_EERD 0x00014u
#define VESK_EEWR 0x0102Cu
#define VESK_NVM_RW_REG_START 0x00000001u
#define VESK_NVM_RW_REG_DONE 0x00000002u
#define VESK_NVM_RW_ADDR_SHIFT 2
#define VESK_NVM_RW_REG_DATA_SHIFT 16

#define VESK_FLOP 0x0103Cu // flash opcodes: sector erase in bits 15:8, device erase in bits 7:0
#define VESK_FLOP_SECTOR_ERASE_SHIFT 8
#define VESK_FLOP_SMALL_SECTOR_4K 0x00010000u // bit 16, g111 class: 4 KB small erase sectors
#define VESK_FLOP_NOT_SST 0x00040000u         // bit 18, g111 class: a part of another maker than SST

#define VESK_CTRL_EXT 0x00018u
#define VESK_CTRL_EXT_NVM_SETUP_CLEAR 0x00000008u // bit 3: cleared by the NVM set-up from the g122 on
#define VESK_CTRL_EXT_EE_RST 0x00002000u          // bit 13: NVM reload

// Flash access: bit-banged SPI lines and the flash-interface request and grant (the g129 class has
// the same lines at VESK_FLA_G129).
#define VESK_FLA 0x0001Cu
#define VESK_FLA_G129 0x1201Cu
#define VESK_FLA_SCK 0x00000001u // clock
#define VESK_FLA_CS 0x00000002u  // chip select
#define VESK_FLA_SI 0x00000004u  // data to the flash
#define VESK_FLA_SO 0x00000008u  // data from the flash
#define VESK_FLA_SO_SHIFT 3
#define VESK_FLA_REQ 0x00000010u       // access request
#define VESK_FLA_GNT 0x00000020u       // access grant
#define VESK_FLA_LOCKED 0x00000040u    // bit 6: the NVM is locked (programming mode 0)
#define VESK_FLA_SIZE_MASK 0x000E0000u // bits 19:17: protected flash size, 64 KB << n
#define VESK_FLA_SIZE_SHIFT 17

// The oldest parts with a serial flash (library MAC type 7) bit-bang it on pins of CTRL and CTRL_EXT.
#define VESK_CTRL_FLASH_SI 0x00080000u // CTRL bit 19: data to the flash
#define VESK_CTRL_FLASH_SO 0x00040000u // CTRL bit 18: data from the flash
#define VESK_CTRL_FLASH_SO_SHIFT 18
#define VESK_CTRL_FLASH_SO_DIR 0x00400000u      // CTRL bit 22: cleared while the flash is in use
#define VESK_CTRL_FLASH_SI_DIR 0x00800000u      // CTRL bit 23: set while the flash is in use
#define VESK_CTRL_EXT_FLASH_ENABLE 0x00000010u  // CTRL_EXT bit 4: set while the flash is in use
#define VESK_CTRL_EXT_FLASH_SCK 0x00000040u     // CTRL_EXT bit 6: clock
#define VESK_CTRL_EXT_FLASH_CS 0x00000080u      // CTRL_EXT bit 7: chip select
#define VESK_CTRL_EXT_FLASH_SCK_DIR 0x00000400u // CTRL_EXT bit 10: set while the flash is in use
#define VESK_CTRL_EXT_FLASH_CS_DIR 0x00000800u  // CTRL_EXT bit 11: set while the flash is in use

// MDI control: one clause-22 command to the PHY at a time.
#define VESK_MDI_CTRL 0x00020u
#define VESK_MDI_CTRL_DATA_MASK 0x0000FFFFu
#define VESK_MDI_CTRL_REG_SHIFT 16 // bits 20:16 register
#define VESK_MDI_CTRL_REG_MASK 0x001F0000u
#define VESK_MDI_CTRL_ADDR_SHIFT 21 // bits 25:21 PHY address
#define VESK_MDI_CTRL_OP_WRITE 0x04000000u
#define VESK_MDI_CTRL_OP_READ 0x08000000u
#define VESK_MDI_CTRL_READY 0x10000000u
#define VESK_MDI_CTRL_ERROR 0x40000000u

// QZR modular PHY: address and control, and its 32-bit data register.
#define VESK_QZR_ADDR_CTRL 0x00024u
#define VESK_QZR_ADDR_MASK 0x0000FFFFu
#define VESK_QZR_BUSY 0x00010000u          // bit 16
#define VESK_QZR_LINE_OVERRIDE 0x20000000u // bit 29
#define VESK_QZR_ACCESS_ENABLE 0x40000000u // bit 30: written to open a closed access
#define VESK_QZR_ACCESS_CLOSED 0x80000000u // bit 31: written alone at the end of every access
#define VESK_QZR_DATA 0x00E10u

// Duvlink MAC-PHY interconnect: one 16-bit register per command.
#define VESK_DVLK_CTRL_STA 0x00034u
#define VESK_DVLK_DATA_MASK 0x0000FFFFu
#define VESK_DVLK_REG_SHIFT 16
#define VESK_DVLK_REG_MASK 0x001F0000u
#define VESK_DVLK_READ_ENABLE 0x00200000u
#define VESK_DVLK_MAX_OFFSET 0x1Fu

#define VESK_INT_MASK_CLEAR 0x000D8u
#define VESK_INT_MASK_ALL 0xFFFFFFFFu // every interrupt cause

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

// ---- hub LEDs -----------------------------------------------------------------------------------------------
// The platform hubs (MAC types 22 to 27) keep four 5-bit LED fields, LED i at bit 5i, in the LED control
// register and in the low 16 bits of the PHY's LED configuration (page 768 register 30): bits 2:0 the mode,
// bit 3 inverts. Only LEDs 0 to 2 fit the PHY register whole.
#define VESK_HUB_LED_FIELD_BITS 5u
#define VESK_HUB_LED_FIELD_MASK 0x1Fu
#define VESK_HUB_LED_MODE_MASK 0x07u
#define VESK_HUB_LED_IVRT 0x08u
#define VESK_HUB_LED_MODE_LINK_UP 2u                         // lit while the link is up
#define VESK_HUB_LED_ID_ON VESK_HUB_LED_MODE_LINK_UP          // an identification LED switched on
#define VESK_HUB_LED_ID_OFF (VESK_HUB_LED_MODE_LINK_UP | VESK_HUB_LED_IVRT) // ... and off
#define VESK_HUB_LED_PHY_LEDS 3u // LEDs 0 to 2, the ones the PHY register holds whole
#define VESK_NVM_LED_DEFAULT_HUB 0x1981u
#define VESK_LED_SETUP_G128 0x08130u // the g128's LED source selection, saved around a blink

#define VESK_EXT_CONFIG_CTRL 0x00F00u
#define VESK_EXT_CONFIG_CTRL_SWFLAG 0x00000020u // bit 5: software flag

#define VESK_PHY_CTRL 0x00F10u
#define VESK_PHY_CTRL_GBE_DISABLE 0x00000040u // bit 6: gigabit disabled

// I2C command: a PHY register (data bytes swapped) or an SFP EEPROM byte.
#define VESK_I2CCMD 0x01028u
#define VESK_I2CCMD_DATA_MASK 0x0000FFFFu
#define VESK_I2CCMD_REG_SHIFT 16      // bits 23:16 register, or the SFP offset from bit 16
#define VESK_I2CCMD_PHY_ADDR_SHIFT 24 // bits 26:24
#define VESK_I2CCMD_PHY_ADDR_MAX 7u
#define VESK_I2CCMD_REG_MAX 0xFFu // a PHY register number fills bits 23:16 only
#define VESK_I2CCMD_OP_READ 0x08000000u // bit 27 (clear: write)
#define VESK_I2CCMD_READY 0x20000000u   // bit 29
#define VESK_I2CCMD_ERROR 0x80000000u   // bit 31
#define VESK_SFP_MAX_OFFSET 0x1FFu
#define VESK_SFP_BYTE_MASK 0x00FFu

#define VESK_MCAST_TABLE 0x05200u
#define VESK_RX_ADDR_LOW0 0x05400u
#define VESK_RX_ADDR_HIGH0 0x05404u
#define VESK_RX_ADDR_EXT_BASE 0x054E0u // entry 16 onward
#define VESK_RX_ADDR_VALID 0x80000000u
#define VESK_RX_ADDR_ENTRIES_MAX 32u // the largest receive-address array of the family
#define VESK_VLAN_TABLE 0x05600u
#define VESK_VLAN_TABLE_SIZE 128u

#define VESK_MNG_CTRL 0x05820u
#define VESK_MNG_CTRL_BLOCK_PHY_RESET 0x00040000u // bit 18: firmware blocks PHY resets

#define VESK_PCIE_CTRL 0x05B00u
#define VESK_PCIE_NO_SNOOP_ALL 0x0000003Fu

#define VESK_SW_SEMAPHORE 0x05B50u
#define VESK_SW_SEMAPHORE_SMBI 0x00000001u
#define VESK_SW_SEMAPHORE_SWESMBI 0x00000002u

#define VESK_FWSM 0x05B54u
#define VESK_FWSM_FW_VALID 0x00008000u // bit 15: the firmware is valid

// Flash configuration of the g126 class on (the g126 itself has it at VESK_FLASH_CONFIG_G126): no flash
// while the size field and bit 13 are both clear.
#define VESK_FLASH_CONFIG_G126 0x05BBCu
#define VESK_FLASH_CONFIG 0x05BFCu
#define VESK_FLASH_CONFIG_SIZE_MASK 0x00000700u // bits 10:8: the configured size, 64 KB << n
#define VESK_FLASH_CONFIG_SIZE_SHIFT 8
// Bit 13 clear: of a configured size of 256 KB or more, 128 KB are not used.
#define VESK_FLASH_CONFIG_FULL_SIZE 0x00002000u

// Software-sequenced flash access of the g129 class.
#define VESK_FLSW_CTRL 0x12048u
#define VESK_FLSW_DATA 0x1204Cu
#define VESK_FLSW_CNT 0x12050u
#define VESK_FLASH_ID_G129 0x12068u // the attached part's JEDEC id: maker in bits 15:8

// The register space and, from the g126 class on, the flash window behind it in the same BAR.
#define VESK_REGISTER_SPACE_BYTES 0x20000u
#define VESK_FLASH_WINDOW_OFFSET 0x20000u
// The oldest MACs (g101, g102) have no registers in this range.
#define VESK_OLD_MAC_HOLE_FIRST 0x05800u
#define VESK_OLD_MAC_HOLE_LAST 0x0FFFFu

#define VESK_WRITE_REG_READY 0x80000000u // indirect 8-bit control registers
#define VESK_WRITE_REG_ADDR_SHIFT 8

// PCI configuration: the standard registers and bits are named in hwapcicfg.h. These parts keep their
// capabilities and the register window at fixed offsets.
//
// The register window (the MAC types that have one): the register offset with the enable bit goes to
// the address register, the value through the data register.
#define VESK_PCI_CSR_WINDOW_ADDRESS 0x98u // 32 bits
#define VESK_PCI_CSR_WINDOW_DATA 0x9Cu    // 32 bits
#define VESK_PCI_CSR_WINDOW_ENABLE 0x80000000u
// The power-management capability of the g121.
#define VESK_PCI_PM_CAPABILITY_G121 0xC8u
#define VESK_PCIX_CAPABILITY 0xE4u
#define VESK_PCIX_COMMAND (VESK_PCIX_CAPABILITY + HWA_PCIX_COMMAND_OFFSET) // 16 bits
// The upper half of the capability's 32-bit status register, read as a 16-bit word.
#define VESK_PCIX_STATUS_HIGH (VESK_PCIX_CAPABILITY + HWA_PCIX_STATUS_OFFSET + 2u)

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

// ---- hub reset, hardware initialisation and PHY configuration (MAC types 19 to 27) ----------------------
#define VESK_CTRL_LANPHYPC_OVERRIDE 0x00010000u // bit 16: software drives the PHY power control
#define VESK_CTRL_LANPHYPC_VALUE 0x00020000u    // bit 17: the value driven (0 powers the PHY off)
#define VESK_CTRL_HUB_BIT19 0x00080000u         // bit 19: set by the hub init from MAC type 24 on
#define VESK_STATUS_LAN_INIT_DONE 0x00000200u   // bit 9: the hub finished its NVM-driven set-up
#define VESK_STATUS_PHY_RESET_ASSERTED 0x00000400u // bit 10: a PHY reset took place
#define VESK_STATUS_HUB_BIT31 0x80000000u          // bit 31: cleared by the hardware bits of MAC type 19
#define VESK_STRAP_SMBUS_ADDR_MASK 0x00FE0000u     // bits 23:17
#define VESK_STRAP_SMBUS_ADDR_SHIFT 17
#define VESK_STRAP_SMBUS_FREQ_MASK 0x00003000u // bits 13:12
#define VESK_STRAP_SMBUS_FREQ_SHIFT 12
#define VESK_CTRL_EXT_LANPHYPC_DONE 0x00000004u // bit 2
#define VESK_CTRL_EXT_FORCE_SMBUS 0x00000800u   // bit 11
#define VESK_CTRL_EXT_HUB_BIT20 0x00100000u     // bit 20: hardware bit, MAC type 22 on
#define VESK_CTRL_EXT_HUB_BIT22 0x00400000u     // bit 22: hardware bit
#define VESK_CTRL_EXT_HUB_BIT23 0x00800000u     // bit 23: tested by the reset of library MAC 64
#define VESK_CTRL_EXT_DRV_LOAD 0x10000000u      // bit 28: driver loaded
#define VESK_HUB_CONFIG_BITS 0x00028u           // software configuration selects
#define VESK_HUB_CONFIG_SW_CONFIG 0x00000001u   // bit 0 (MAC type 19, two device ids)
#define VESK_HUB_CONFIG_SW_CONFIG_HUB 0x08000000u // bit 27: software configuration and OEM bits
#define VESK_HUB_RESET_BITS 0x0003Cu                // bits 27:26 at reset and power cycle
#define VESK_HUB_RESET_BITS_MASK 0x0C000000u
#define VESK_HUB_RESET_BITS_VALUE 0x08000000u // binary 10
#define VESK_TX_CTRL_BIT28 0x10000000u
#define VESK_EXT_CONFIG_CTRL_LCD_WRITE_ENABLE 0x00000001u // bit 0
#define VESK_EXT_CONFIG_CTRL_OEM_WRITE_ENABLE 0x00000008u // bit 3
#define VESK_EXT_CONFIG_CTRL_GATE_PHY_CFG 0x00000080u     // bit 7
#define VESK_EXT_CONFIG_CTRL_POINTER_MASK 0x0FFF0000u     // bits 27:16: configuration base
#define VESK_EXT_CONFIG_CTRL_POINTER_SHIFT 16
#define VESK_EXT_CONFIG_SIZE 0x00F08u
#define VESK_EXT_CONFIG_SIZE_LENGTH_MASK 0x00FF0000u // bits 23:16
#define VESK_EXT_CONFIG_SIZE_LENGTH_SHIFT 16
#define VESK_PHY_CTRL_D0_LPLU 0x00000002u  // PHY control bit 1
#define VESK_PHY_CTRL_NON_D0_LPLU 0x00000004u // bit 2
#define VESK_PHY_CTRL_NON_D0_GBE_DISABLE 0x00000008u // bit 3
#define VESK_PBS 0x01008u
#define VESK_HUB_REG_100C 0x0100Cu
#define VESK_HUB_REG_100C_BIT16 0x00010000u
#define VESK_HUB_REG_3004 0x03004u
#define VESK_HUB_REG_3004_BITS 0x00050000u // bits 16 and 18
#define VESK_TX_DESC_CTRL1 0x03928u // queue 1 (queue 0: VESK_TX_DESC_CTRL)
#define VESK_TXDCTL_BIT22 0x00400000u
#define VESK_TARC0 0x03840u
#define VESK_TARC1 0x03940u
#define VESK_TARC0_CLEAR_30_27 0x78000000u // bits 30:27, cleared by the later MACs' hardware bits
#define VESK_RFCTL 0x05008u
#define VESK_RFCTL_BITS_17_16 0x00030000u
#define VESK_FWSM_MODE_MASK 0x0000000Eu // bits 3:1
#define VESK_FWSM_MODE_SHIFT 1
#define VESK_FWSM_MODE_MNG 2u
#define VESK_FWSM_BIT2 0x00000004u
#define VESK_FWSM_PHY_RESET_ALLOWED 0x00000040u // bit 6: the firmware allows PHY resets
#define VESK_HUB_REG_5F50 0x05F50u
#define VESK_HUB_REG_5F50_VALUE 0x65656565u
#define VESK_NVM_K1_CONFIG 0x001Bu // bit 0: K1 permitted (MAC type 22)
#define VESK_NVM_K1_CONFIG_ENABLE 0x0001u
// ---- the older MACs (g101 to g108): interrupt, receive and flow-control registers, the fibre
// configuration words, software-definable pins, and the transmit FIFO registers ----------------------
#define VESK_CTRL_DUPLICATE 0x00004u            // CTRL again; the revision-3 g105/g106 reset through it
#define VESK_CTRL_SET_LINK_UP 0x00000040u       // bit 6
#define VESK_CTRL_SPEED_1000 0x00000200u        // bit 9
#define VESK_CTRL_DMA_FAIR 0x00000004u          // bit 2 on the g101/g102: fair DMA arbitration
#define VESK_CTRL_SWDPIN1 0x00080000u           // bit 19: fibre signal pin, set means no signal
#define VESK_CTRL_MDIO_DATA 0x00100000u         // bit 20: the g102's software MDIO data line
#define VESK_CTRL_MDIO_CLOCK 0x00200000u        // bit 21: the g102's software MDIO clock line
#define VESK_CTRL_MDIO_DATA_DIR 0x01000000u     // bit 24: data line driven by the MAC
#define VESK_CTRL_MDIO_CLOCK_DIR 0x02000000u    // bit 25: clock line driven by the MAC
#define VESK_CTRL_DEVICE_RESET 0x04000000u      // bit 26
#define VESK_CTRL_EXT_PHY_RESET_PIN 0x00000010u // bit 4: the g102's PHY reset pin level (low holds it)
#define VESK_CTRL_EXT_PHY_RESET_DIR 0x00000100u // bit 8: that pin driven by the MAC
#define VESK_CTRL_EXT_SDP_DIR_SHIFT 4           // NVM word 0x0F bits 7:4 go to CTRL_EXT bits 11:8
#define VESK_CTRL_EXT_SDP_DIR_MASK 0x00F0u
#define VESK_CTRL_EXT_BIT17 0x00020000u // set by the g106 init for two copper device ids
#define VESK_EECD_MICROWIRE_LARGE 0x00000200u // bit 9: Microwire part of 256 words, 8 address bits
#define VESK_EECD_SPI_WIDE 0x00000400u        // bit 10: SPI part with 16 address bits
#define VESK_EECD_SPI 0x00002000u             // bit 13: the part is SPI (g107/g108)
#define VESK_FC_ADDR_LOW 0x00028u
#define VESK_FC_ADDR_HIGH 0x0002Cu
#define VESK_FC_TYPE 0x00030u
#define VESK_VLAN_ETHER_TYPE 0x00038u
#define VESK_ICR 0x000C0u
#define VESK_ICS 0x000C8u
#define VESK_IMS 0x000D0u
#define VESK_IMC 0x000D8u // interrupt mask clear
#define VESK_RCTL 0x00100u
#define VESK_RCTL_SBP 0x00000004u // bit 2: store bad packets
#define VESK_FC_TIMER 0x00170u
#define VESK_TXCW 0x00178u
#define VESK_TXCW_ANE 0x80000000u // bit 31: auto-negotiation enable
#define VESK_RXCW 0x00180u
#define VESK_RXCW_C 0x20000000u // bit 29: /C/ ordered sets received
#define VESK_TX_CTRL_ENABLE 0x00000002u
#define VESK_TX_CTRL_RESET_VALUE 0x00000008u // what the resets leave in transmit control
#define VESK_STATUS_LINK_UP 0x00000002u
#define VESK_PBA 0x01000u // bits 15:0 and 31:16: transmit FIFO start (128-byte units) and size (KB)
#define VESK_TX_FIFO_HEAD 0x03410u
#define VESK_TX_FIFO_TAIL 0x03418u
#define VESK_TX_FIFO_HEAD_SAVED 0x03420u
#define VESK_TX_FIFO_TAIL_SAVED 0x03428u
#define VESK_TX_DESC_HEAD 0x03810u
#define VESK_TX_DESC_TAIL 0x03818u
#define VESK_TX_DESC_CTRL 0x03828u
#define VESK_TX_DESC_CTRL_CLEAR 0x003F0000u // bits 21:16
#define VESK_TX_DESC_CTRL_SET 0x01010000u   // bits 21:16 = 1 and bit 24
#define VESK_MNG_CTRL_SMBUS_ENABLE 0x00000001u // bit 0: keep the PHY powered for manageability
#define VESK_MNG_CTRL_RESET_CLEARED 0x00002000u // bit 13: cleared by the older MACs' resets
#define VESK_LED_CTRL_OLD_CLEAR 0x00000F00u   // bits 11:8
#define VESK_LED_CTRL_OLD_SET 0x07000300u
#define VESK_NVM_INIT_CONTROL2 0x000Fu // flow-control bits 13:12, software-pin directions 7:4
#define VESK_CTRL_SPEED_BITS_7_9 0x00000380u // cleared before the g102 copies the PHY's speed into CTRL
#define VESK_IMS_LEGACY_DEFAULT 0x0000009Du  // the causes the g102 enables again after a forced restart
#define VESK_ICR_LINK_STATUS_CHANGE 0x00000004u
// ---- link set-up and flow control ----------------------------------------------------------------------
#define VESK_CTRL_LINK_RESET 0x00000008u    // bit 3: holds the fibre/serdes link in reset
#define VESK_CTRL_SIGNAL_DETECT 0x00080000u // bit 19: signal-detect input of fibre parts
#define VESK_CTRL_RX_PAUSE 0x08000000u      // bit 27: honour received pause frames
#define VESK_CTRL_TX_PAUSE 0x10000000u      // bit 28: send pause frames
#define VESK_STATUS_FULL_DUPLEX 0x00000001u // bit 0
#define VESK_STATUS_SPEED_100 0x00000040u   // bit 6
#define VESK_STATUS_SPEED_1000 0x00000080u  // bit 7
#define VESK_STATUS_SPEED_2500 0x00400000u  // bit 22, g131 (with bit 7)

// Pause frames: destination 01-80-C2-00-00-01 (address low/high) and the MAC control EtherType.
#define VESK_FC_ADDR_LOW_VALUE 0x00C28001u
#define VESK_FC_ADDR_HIGH_VALUE 0x00000100u
#define VESK_FC_TYPE_VALUE 0x00008808u
#define VESK_FC_RX_LOW 0x02160u
#define VESK_FC_RX_LOW_XON_ENABLE 0x80000000u // bit 31
#define VESK_FC_RX_HIGH 0x02168u

// Fibre/serdes auto-negotiation: the transmitted and the received configuration word.
#define VESK_TX_CONFIG_FULL_DUPLEX 0x00000020u // bit 5
#define VESK_TX_CONFIG_SYM_PAUSE 0x00000080u   // bit 7
#define VESK_TX_CONFIG_ASYM_PAUSE 0x00000100u  // bit 8
#define VESK_TX_CONFIG_AUTONEG 0x80000000u     // bit 31: auto-negotiation enabled
#define VESK_RX_CONFIG_INVALID 0x08000000u // bit 27: invalid symbols seen
#define VESK_RX_CONFIG_CONFIG 0x20000000u  // bit 29: /C/ ordered sets received
#define VESK_RX_CONFIG_SYNC 0x40000000u    // bit 30: receiver synchronised

// The internal serdes' PCS.
#define VESK_PCS_LINK_CTRL_FORCE_FC 0x00000080u // bit 7
#define VESK_PCS_LINK_STATUS_AN_COMPLETE 0x00010000u // bit 16
#define VESK_PCS_LP_ABILITY 0x0421Cu
#define VESK_PCS_SYM_PAUSE 0x00000080u  // bit 7 of the advertisement and the partner's ability
#define VESK_PCS_ASYM_PAUSE 0x00000100u // bit 8

// NVM word with the pause capability in bits 13:12 (the g127 keeps one per port section).
#define VESK_NVM_INIT_CONTROL2_PAUSE_MASK 0x3000u
#define VESK_NVM_INIT_CONTROL2_PAUSE_SHIFT 12
#define VESK_NVM_PORT_SECTION 0x0040u // g127: words of one port's section (port n > 0 at 0x40 + 0x40 n)

// ---- manageability -------------------------------------------------------------------------------------
#define VESK_MNG_CTRL_PASS_THRU_0 0x00000001u // bit 0: older parts' pass-through; gates the flexible area
#define VESK_MNG_CTRL_PASS_THRU_1 0x00000002u // bit 1: older parts' pass-through (must be clear)
#define VESK_MNG_CTRL_RECEIVE_TCO 0x00020000u // bit 17: required for pass-through
#define VESK_MNG_CTRL_FLEX_BUSY 0x40000000u   // bit 30: the flexible area is busy
#define VESK_FUNC_STATE 0x05B30u
#define VESK_FUNC_STATE_NO_PASS_THRU 0x20000000u // bit 29: pass-through needs it clear
#define VESK_FWSM_MODE_PASS_THRU 2u // mode of pass-through firmware (parts with the firmware semaphore)
#define VESK_FWSM_MODE_IAMT 3u      // the manageability mode the generic check looks for
#define VESK_FWSM_MODE_LOADER 4u    // after a firmware reset: the loader waits for an image
#define VESK_FW_RESET_STATUS 0x01500u
#define VESK_FW_RESET_STATUS_DONE 0x00040000u // bit 18: the firmware has been reset

// Host interface: a 0x700-byte RAM window, the control register and the page of a firmware load.
#define VESK_HOST_IF_RAM 0x08800u
#define VESK_HOST_IF_RAM_BYTES 0x700u // also the longest host-interface command
#define VESK_HOST_IF_MAX_WRITE 0x6F8u // end of what the DHCP payload path may write
#define VESK_HOST_IF_COOKIE_OFFSET 0x6F0u
#define VESK_HOST_IF_COOKIE_SIGNATURE 0x4F58555Au // "ZUXO"
#define VESK_HOST_IF_COOKIE_TX_FILTER 0x01u       // status bit 0: transmit filtering wanted
#define VESK_HOST_IF_CMD_DHCP 0x40u
#define VESK_HOST_IF_CMD_HEADER_BYTES 8u
#define VESK_HICR 0x08F00u
#define VESK_HOST_EN 0x00000001u              // bit 0: host interface enabled
#define VESK_HICR_C 0x00000002u               // bit 1: command pending
#define VESK_HICR_SV 0x00000004u              // bit 2: status valid
#define VESK_HICR_FW_RESET_ENABLE 0x00000040u // bit 6
#define VESK_HICR_FW_RESET 0x00000080u        // bit 7
#define VESK_HICR_MEMORY_BASE_EN 0x00000200u  // bit 9: firmware may be loaded into the RAM
#define VESK_HOST_IF_PAGE 0x08F40u
#define VESK_HOST_IF_PAGE_BASE 0x00010000u // first load page
#define VESK_HOST_IF_PAGE_BYTES 0x400u     // one page: 256 dwords
#define VESK_FW_IMAGE_MAX_BYTES 0x10000u
#define VESK_FLEX_AREA_BYTES 2048u
// ---- g124 class (MAC types 28-32 and the g129/g131 files that build on it) ------------------------------
#define VESK_CTRL_GLOBAL_RESET 0x20000000u  // bit 29: global device reset
#define VESK_CTRL_FORCED_1000_FULL 0x00001A01u // full duplex, 1000 Mb/s, forced speed and duplex
#define VESK_STATUS_DEV_RESET_SET 0x00100000u  // bit 20: g126 family; written 1 after a reset
#define VESK_EEC_SIZE_MASK 0x00007800u      // bits 14:11: log2(words) - 6
#define VESK_EEC_SIZE_SHIFT 11
#define VESK_EEC_ADDR_BITS_16 0x00000400u   // bit 10: 16-bit addresses, 32-byte pages
#define VESK_EEC_BITBANG_ERRORS 0x00038000u // bits 17:15, g127: latched bit-bang errors
#define VESK_EEC_BITBANG_ERROR_G126 0x00008000u // bit 15, g126: written 1 to clear
#define VESK_CTRL_EXT_SDP7_POWER_DOWN 0x00000080u // bit 7: SerDes/SFP side powered down
#define VESK_CTRL_EXT_LINK_MODE_MASK 0x00C00000u  // bits 23:22
#define VESK_CTRL_EXT_LINK_MODE_SHIFT 22
#define VESK_CTRL_EXT_LINK_MODE_COPPER 0x00000000u
#define VESK_CTRL_EXT_LINK_MODE_SERDES 0x00400000u // 01b internal SerDes
#define VESK_CTRL_EXT_LINK_MODE_SGMII 0x00800000u  // 10b
#define VESK_CTRL_EXT_LINK_MODE_SFP 0x00C00000u    // 11b SerDes or SFP module
#define VESK_CTRL_EXT_I2C_ENABLE 0x02000000u       // bit 25
#define VESK_SERDES_CTRL 0x00024u // the 8-bit SerDes control register (same offset as QZR_ADDR_CTRL)
#define VESK_SERDES_CTRL_ENABLE 0x00000400u
#define VESK_MDI_CTRL_DEST_EXTERNAL 0x80000000u // g124/g125 MDI control bit 31
#define VESK_MDI_CTRL_ADDR_MASK 0x03E00000u
#define VESK_MDICNFG 0x00E04u
#define VESK_MDICNFG_EXT_MDIO 0x80000000u    // bit 31
#define VESK_MDICNFG_COM_MDIO 0x40000000u    // bit 30
#define VESK_RCTL_ENABLE 0x00000002u         // bit 1
#define VESK_RCTL_LPE 0x00000020u            // bit 5
#define VESK_TX_CTRL_EXT 0x00404u
#define VESK_TX_CTRL_EXT_COLD_MASK 0x000FFC00u // bits 19:10
#define VESK_TX_CTRL_EXT_COLD_SHIFT 10
#define VESK_PHY_POWER_MGMT 0x00E14u
#define VESK_PHY_POWER_MGMT_SPD_EN 0x00000001u   // bit 0: speed downshift
#define VESK_PHY_POWER_MGMT_D0_LPLU 0x00000002u  // bit 1
#define VESK_PHY_POWER_MGMT_D3_LPLU 0x00000004u  // bit 2
#define VESK_PHY_POWER_MGMT_GO_LINKD 0x00000020u // bit 5
#define VESK_EEE_LPI_CTRL 0x00E30u
#define VESK_EEE_LPI_ENABLES 0x00070000u // bits 18:16
#define VESK_EEE_STATUS 0x00E34u
#define VESK_EEE_STATUS_LPI_CLOCK_STOP 0x00800000u // bit 23
#define VESK_EEE_ADV_CFG 0x00E38u
#define VESK_EEE_ADV_CFG_100 0x00000004u  // bit 2
#define VESK_EEE_ADV_CFG_1000 0x00000008u // bit 3
#define VESK_MNG_EEPROM_CTRL 0x01010u     // configuration-done bits 21:18 (port 0 to 3)
#define VESK_MNG_EEPROM_CFG_DONE_PORT0 0x00040000u
#define VESK_I2C_PARAMS 0x0102Cu // the bit-banged I2C lines (same offset as EEWR)
#define VESK_I2C_PARAMS_BB_EN 0x00000100u   // bit 8
#define VESK_I2C_PARAMS_CLK_OUT 0x00000200u // bit 9
#define VESK_I2C_PARAMS_DATA_OUT 0x00000400u // bit 10
#define VESK_I2C_PARAMS_DATA_OE_N 0x00000800u // bit 11: data line released
#define VESK_I2C_PARAMS_DATA_IN 0x00001000u  // bit 12
#define VESK_I2C_PARAMS_CLK_OE_N 0x00002000u // bit 13
#define VESK_I2C_PARAMS_CLK_IN 0x00004000u   // bit 14
#define VESK_RX_QUEUE_CTRL 0x02828u          // + 0x100 per queue
#define VESK_RX_QUEUE_CTRL_STRIDE 0x100u
#define VESK_RX_QUEUE_ENABLE 0x02000000u     // bit 25
#define VESK_PCS_CFG 0x04200u
#define VESK_PCS_CFG_ENABLE 0x00000008u      // bit 3
#define VESK_PCS_LCTL 0x04208u
#define VESK_PCS_LCTL_FLV_LINK_UP 0x00000001u // bit 0
#define VESK_PCS_LCTL_FSV_1000 0x00000004u    // bit 2
#define VESK_PCS_LCTL_FDV_FULL 0x00000008u    // bit 3
#define VESK_PCS_LCTL_FSD 0x00000010u         // bit 4: forced link
#define VESK_PCS_LCTL_FORCE_LINK 0x00000020u  // bit 5
#define VESK_PCS_LCTL_FORCE_FCTRL 0x00000080u // bit 7
#define VESK_PCS_LCTL_AN_ENABLE 0x00010000u   // bit 16
#define VESK_PCS_LCTL_AN_RESTART 0x00020000u  // bit 17
#define VESK_PCS_LCTL_AN_TIMEOUT 0x00040000u  // bit 18
#define VESK_PCS_LSTS 0x0420Cu
#define VESK_PCS_LSTS_LINK_OK 0x00000001u
#define VESK_PCS_LSTS_SPEED_100 0x00000002u
#define VESK_PCS_LSTS_SPEED_1000 0x00000004u
#define VESK_PCS_LSTS_DUPLEX_FULL 0x00000008u
#define VESK_PCS_ANADV 0x04218u
#define VESK_PCS_ANADV_SYM_PAUSE 0x00000080u // bit 7
#define VESK_PCS_ANADV_ASM_PAUSE 0x00000100u // bit 8
#define VESK_VM_SWITCH_CTRL_G125 0x03500u
#define VESK_VM_SWITCH_CTRL_G127 0x05ACCu
#define VESK_VM_SWITCH_LOOPBACK 0x80000000u // bit 31
#define VESK_VM_SWITCH_SPOOF_MASK 0x0000FFFFu
#define VESK_VM_SWITCH_SPOOF_VLAN_SHIFT 7
#define VESK_RX_LPE_LIMIT 0x05004u
#define VESK_RX_FILTER_CTRL_IPV6_EX_DIS 0x00010000u // bit 16
#define VESK_RX_FILTER_CTRL_LEF 0x00040000u         // bit 18
#define VESK_VT_CTL 0x0581Cu
#define VESK_VT_CTL_REPLICATION 0x40000000u // bit 30
#define VESK_MNG_CTRL_RCV_TCO_EN 0x00020000u // MANC bit 17
#define VESK_PCIE_CTRL_CPL_TIMEOUT_MASK 0x0000F000u // bits 15:12
#define VESK_PCIE_CTRL_CPL_TIMEOUT_10MS 0x00001000u
#define VESK_PCIE_CTRL_CPL_RESEND 0x00010000u       // bit 16
#define VESK_PCIE_CTRL_CPL_TIMEOUT_SET 0x00040000u  // bit 18
#define VESK_CTRL_REG_G124_0 0x05B44u // the g124's 8-bit control registers (reset init script)
#define VESK_CTRL_REG_G124_1 0x05B48u
#define VESK_CTRL_REG_G124_2 0x05B4Cu
#define VESK_SW_FW_SYNC 0x05B5Cu
#define VESK_SW_FW_SYNC_FW_SHIFT 16
#define VESK_SWFW_NVM 0x0001u
#define VESK_SWFW_PHY0 0x0002u // also the I2C interface of every port
#define VESK_SWFW_PHY1 0x0004u
#define VESK_SWFW_PHY2 0x0020u
#define VESK_SWFW_PHY3 0x0040u
#define VESK_SWFW_GLOBAL_RESET 0x0100u
#define VESK_UTA 0x0A000u
#define VESK_THERMAL_TEMP 0x08100u
#define VESK_THERMAL_MAX_OP 0x08104u
#define VESK_THERMAL_CAUTION 0x0810Cu
#define VESK_THERMAL_MASK 0x000000FFu
// NVM words of the g124 class.
#define VESK_NVM_INIT_CTRL_3 0x0024u       // MDICNFG bits (per port section)
#define VESK_NVM_INIT_CTRL_3_EXT_MDIO 0x0004u
#define VESK_NVM_INIT_CTRL_3_COM_MDIO 0x0008u
#define VESK_NVM_COMPAT_FORCED_LINK 0x4000u // word 3 bit 14, g124/g125: force the SerDes link
#define VESK_NVM_COMPAT_SECTIONS 0x8000u    // word 3 bit 15, g126: all four section checksums
#define VESK_NVM_THERMAL_PTR 0x003Eu
#define VESK_NVM_LED_DEFAULT_SERDES 0x1118u
#define VESK_NVM_SECTION_WORDS 0x40u
// ---- g129 class (MAC types 33-35): shadow RAM, flash update, iNVM, PHY start-up -------------------------
#define VESK_EEC_FLASH_UPDATE 0x00800000u      // bit 23: write 1 to copy the shadow RAM to the flash
#define VESK_EEC_FLASH_UPDATE_DONE 0x04000000u // bit 26
#define VESK_SRWR 0x12018u                     // shadow-RAM write: data 31:16, word address 15:2
#define VESK_SRWR_START 0x00000001u
#define VESK_SRWR_DONE 0x00000002u
#define VESK_SRWR_ADDR_SHIFT 2
#define VESK_SRWR_DATA_SHIFT 16
#define VESK_INVM_AUTOLOAD 0x12024u // iNVM autoload control: word in 31:16, command in the low bits
#define VESK_INVM_AUTOLOAD_CMD 0x000000A0u
#define VESK_INVM_DATA 0x12120u // + 4 x i, i = 0..63
#define VESK_INVM_DWORDS 64u
#define VESK_WAKE_UP_CTRL 0x05800u
#define VESK_CTRL_EXT_PHY_POWER_DOWN_G129 0x00040000u // bit 18
#define VESK_CTRL_EXT_BIT20_G129 0x00100000u          // bit 20
#define VESK_PHY_POWER_MGMT_D0_LPLU_G131 0x00000840u  // bits 6 and 11
#define VESK_PHY_POWER_MGMT_D3_LPLU_G131 0x00001208u  // bits 3, 9 and 12
#define VESK_EEE_ADV_CFG_2500 0x00000010u             // bit 4
#define VESK_EEE_ADV_CFG_MASK 0x0000001Cu             // bits 4:2
#define VESK_MNG_EEPROM_CFG_DONE 0x00040000u          // bit 18 (single port)
// NVM words answered by the iNVM reader of the flash-less parts.
#define VESK_NVM_INVM_PHY_INIT_WORD 0x000Au // autoload word of the PHY start-up reset
#define VESK_NVM_INVM_PHY_INIT_DEFAULT 0x202Fu
#define VESK_NVM_INVM_PHY_INIT_AUTOLOAD_BIT 0x0010u
#define VESK_PCI_PMCSR_G129 0x0044u // PCI configuration: the power-management control/status word
#define VESK_PHY_STARTUP_PAGE_G129 0x00FCu // PHY page whose register 14 shows a PHY that did not start
#define VESK_PHY_STARTUP_REG_G129 14u

// ---- g129 class: one-time-programmable memory (the iNVM array at VESK_INVM_DATA) and firmware update -----
#define VESK_OTP_PROTECTION 0x12114u        // bit 0: OTP protection enabled
#define VESK_OTP_PROTECTION_ENABLED 0x00000001u
#define VESK_OTP_LOCK 0x12220u              // + 4 x k: lock bit k (8 bytes of the array each) in bit 0
#define VESK_OTP_LOCK_BIT 0x00000001u
#define VESK_OTP_CTRL 0x12324u              // programming control and status
#define VESK_OTP_CTRL_UNLOCK 0x4F54500Du    // the value that enables programming (0 disables it)
#define VESK_OTP_CTRL_DONE 0x00000001u      // status: the operation is complete when this is set ...
#define VESK_OTP_CTRL_BUSY 0x00000004u      // ... and this is clear
#define VESK_FW_UPDATE_G129 0x12108u        // firmware update from the free area
#define VESK_FW_UPDATE_DONE 0x20000000u     // bit 29
#define VESK_FW_UPDATE_REJECTED 0x40000000u // bit 30
#define VESK_FW_UPDATE_START 0x80000000u    // bit 31
#define VESK_EEC_BANK1_VALID_G129 0x02000000u // bit 25: the shadow RAM's bank 1 is the valid one
#define VESK_FLA_ERASE 0x80000000u          // FLA bit 31: erase the whole flash
#define VESK_FLA_BUSY 0x40000000u           // FLA bit 30: busy
#define VESK_EEC_FLASH_WRITE_MASK 0x00000030u // EEC bits 5:4: the flash write field
#define VESK_EEC_FLASH_WRITE_ENABLE 0x00000020u  // 10b
#define VESK_EEC_FLASH_WRITE_DISABLE 0x00000010u // 01b

// ---- adapter start, stop and reset (module glue): interrupt routing and the revision-0 fixes ----------
#define VESK_IVAR0 0x01700u          // interrupt vector allocation, causes 0-3
#define VESK_IVAR1 0x01704u          // causes 4-7
#define VESK_IVAR_MISC 0x01740u      // the other causes
#define VESK_EIMC 0x01528u           // extended interrupt mask clear
#define VESK_PBACL 0x05B68u          // pending MSI-X vectors 0-31 (the adapter stop writes it by value)
#define VESK_REV0_FIX 0x01514u       // bit 4 set at start on revision-0 parts
#define VESK_REV0_FIX_BIT4 0x00000010u
#define VESK_REV0_QUEUE_FIX_RX 0x0C028u // the revision-0 queue fix, receive side
#define VESK_REV0_QUEUE_FIX_TX 0x0E028u // and transmit side
#define VESK_MNG_CTRL_DRV_LOADED 0x08000000u // MNG_CTRL bit 27 on the g107/g108: driver loaded
#define VESK_SW_SEMAPHORE_DRV_LOADED 0x00000008u // SW_SEMAPHORE bit 3 on the g111/g112: driver loaded

// NVM identity words: the g129 flash-mode register (bit 6 set: the address lives in the NVM words).
#define VESK_G129_FLASH_MODE 0x12010u
#define VESK_G129_FLASH_MODE_NVM_ADDRESS 0x00000040u

// ---- hub link power -----------------------------------------------------------------------------------------
#define VESK_CTRL_EXT_SPEED_BYPASS 0x00008000u // CTRL_EXT bit 15
#define VESK_HUB_EEC_K1_GIG 0x00000100u // register 0x0010 bit 8 on the hubs: set while K1 is off at 1000 Mb/s
#define VESK_SHRA_LOW0 0x05430u  // shared receive-address pair of entry i (1 up) on MAC type 23: + 8 x i
#define VESK_SHRA_HIGH0 0x05434u
#define VESK_FWSM_WLOCK_MAC_MASK 0x00000380u // bits 9:7: receive-address entries the firmware locks
#define VESK_FWSM_WLOCK_MAC_SHIFT 7

// ---- g129 class: whole-flash erase through FLSW -------------------------------------------------------------
#define VESK_FLASH_CTRL_G129 0x12044u
#define VESK_FLASH_CTRL_BIT19_G129 0x00080000u // cleared before a whole-flash erase is retried

// ---- hub link check, LTR/OBFF and the jumbo-frame workaround --------------------------------------------------
#define VESK_TIPG 0x00410u                  // transmit inter-packet gap
#define VESK_TIPG_IPGT_MASK 0x000003FFu     // bits 9:0
#define VESK_TIPG_IPGT_10_HALF 0x000000FFu  // 10 Mb/s half duplex
#define VESK_TIPG_IPGT_FULL 0x0000000Cu     // MAC type 25 on, full duplex below 1000 Mb/s
#define VESK_TIPG_IPGT_DEFAULT 0x00000008u
#define VESK_HUB_K1_PLL 0x00024u             // hub meaning of 0x0024: bits 2:0 the K1 clock-request delay
#define VESK_HUB_K1_PLL_MASK 0x00000007u
#define VESK_HUB_K1_PLL_LINK_CHECK 0x00000007u // set by every link check from MAC type 24 on
#define VESK_HUB_K1_PLL_QTU 0x00000003u        // the qtu's K1 workaround at 10 Mb/s
#define VESK_HUB_EEC_K1_OFF 0x80000000u      // register 0x0010 bit 31 (from MAC type 24 on)
#define VESK_HUB_FEXTNVM 0x00F18u            // bit 31 copied into register 0x0010 bit 31 on MAC type 25
#define VESK_HUB_FEXTNVM_BIT31 0x80000000u
#define VESK_HUB_FC_REFRESH 0x05F40u         // pause refresh time (PHY types 9 to 12)
#define VESK_OBFF_CTRL 0x000F0u              // bits 31:16 OBFF timer, bits 0 and 12 enable
#define VESK_OBFF_CTRL_ENABLE 0x00001001u
#define VESK_OBFF_CTRL_TIMER_SHIFT 16
#define VESK_OBFF_CTRL_LOW_MASK 0x0000FFFFu
#define VESK_OBFF_HWM 0x000F4u               // bits 4:0: the OBFF high-water mark (KB)
#define VESK_OBFF_HWM_MASK 0x0000001Fu
#define VESK_LTRV 0x000F8u                   // latency tolerance: snoop in bits 15:0, no-snoop in 31:16
#define VESK_LTRV_SEND 0x40000000u           // bit 30: send the message
#define VESK_LTRV_REQUIRED 0x80008000u       // bits 31 and 15: a latency is required
#define VESK_LTRV_NOSNOOP_SHIFT 16
#define VESK_LTRV_OVERRIDE_MASK 0x1FFF1FFFu  // bits 12:0 and 28:16
#define VESK_LTR_VALUE_MASK 0x03FFu          // bits 9:0 of one half
#define VESK_LTR_SCALE_SHIFT 10              // bits 12:10
#define VESK_LTR_SCALE_MASK 0x7u
#define VESK_LTR_OVERRIDE_MAX 0x17FFu        // largest usable override (scale 5)
#define VESK_PBA_RX_MASK 0x0000FFFFu         // bits 15:0: receive share in KB
#define VESK_PCI_LTR_MAX_SNOOP 0x00A8u       // configuration word: the platform's largest snoop latency
#define VESK_PCI_LTR_MAX_NOSNOOP 0x00AAu     // and no-snoop latency (same encoding)
#define VESK_HUB_RX_DA_CRC 0x05F50u          // + 4 x index: CRC of receive address `index` (jumbo frames)
#define VESK_HUB_JUMBO_CTRL 0x05F04u
#define VESK_HUB_JUMBO_CTRL_BIT14 0x00004000u
#define VESK_HUB_JUMBO_CTRL_BITS_17_15 0x00038000u
#define VESK_RCTL_BIT26 0x04000000u          // strip the check sequence; set while the jumbo-frame workaround is on
// ---- transmit and receive queues, units, statistics, packet buffer and filters (module glue) ---------------
// Per-queue register blocks: queues 0-3 in the first bank, 4 and up in the second.
#define VESK_RX_QUEUE_BANK0 0x02800u
#define VESK_TX_QUEUE_BANK0 0x03800u
#define VESK_QUEUE_BANK0_STRIDE 0x100u
#define VESK_RX_QUEUE_BANK1 0x0C000u
#define VESK_TX_QUEUE_BANK1 0x0E000u
#define VESK_QUEUE_BANK1_STRIDE 0x40u
#define VESK_QUEUE_BANK0_COUNT 4u
#define VESK_QUEUE_BASE_LOW 0x00u  // offsets within a queue block
#define VESK_QUEUE_BASE_HIGH 0x04u
#define VESK_QUEUE_LENGTH 0x08u
#define VESK_QUEUE_SRRCTL 0x0Cu // receive only
#define VESK_QUEUE_HEAD 0x10u
#define VESK_QUEUE_TAIL 0x18u
#define VESK_QUEUE_DESC_CTRL 0x28u
#define VESK_QUEUE_TDWBAL 0x38u // transmit only: head write-back address, bit 0 enables
#define VESK_QUEUE_TDWBAH 0x3Cu
#define VESK_QUEUE_DESC_CTRL_ENABLE 0x02000000u // bit 25
#define VESK_QUEUE_TDWBAL_ENABLE 0x00000001u
#define VESK_SRRCTL_PACKET_SIZE_MASK 0x0000007Fu   // bits 6:0, KB
#define VESK_SRRCTL_HEADER_SIZE_MASK 0x00003F00u   // bits 13:8
#define VESK_SRRCTL_DESC_TYPE_MASK 0x06000000u     // bits 26:25
#define VESK_SRRCTL_DESC_TYPE_SHIFT 25
#define VESK_SRRCTL_DROP_ENABLE 0x80000000u
#define VESK_TX_HEAD_G101 0x00430u // the g101's transmit head and tail
#define VESK_TX_TAIL_G101 0x00438u
#define VESK_RX_RING1_G101 0x02900u // the g101's second receive ring (same block layout)
#define VESK_TARC_QUEUE_ENABLE 0x00000400u // transmit queue enable register (VESK_TARC0 + 0x100 x n) bit 10
#define VESK_TARC_G117_MODE_MASK 0x00000003u
#define VESK_TARC_G117_MODE 0x00000001u
#define VESK_TARC_BIT28 0x10000000u // transmit queue arbitration bit 28 (follows transmit control bit 28)
#define VESK_TARC_BIT29 0x20000000u
#define VESK_HUB_REG_5BBC 0x05BBCu
#define VESK_HUB_REG_5BBC_BIT13 0x00002000u
#define VESK_RFCTL_EXTENDED_DESC 0x00008000u // bit 15
#define VESK_POOL_CTRL 0x05818u       // receive pools (Vqpool) mode; bits 1:0 both set: pools active
#define VESK_POOL_CTRL_MASK 0x00000007u
#define VESK_POOL_CTRL_MASK_G118 0x00000003u
#define VESK_POOL_CTRL_ENABLE 0x00000003u  // bits 2:0 = 011
#define VESK_POOL_CTRL_ENABLE_G118 0x00000002u // bits 1:0 = 10
#define VESK_POOL_CTRL2 VESK_VT_CTL
#define VESK_VMOLR0 0x05AD0u
#define VESK_VMOLR_DEFAULTS 0x59010000u
#define VESK_RX_REG_2814 0x02814u
#define VESK_RX_REG_2814_BIT12 0x00001000u
#define VESK_TIPG_COPPER 0x00602008u
#define VESK_TIPG_FIBRE 0x00602009u
#define VESK_TIPG_OLDEST 0x00A0080Au
#define VESK_TX_CTRL_DEFAULTS 0x0003F0F8u
#define VESK_TX_CTRL_TSO 0x00000008u // bit 3
// RCTL bits of the unit control and filters
#define VESK_RCTL_UPE 0x00000008u   // bit 3: unicast promiscuous
#define VESK_RCTL_MPE 0x00000010u   // bit 4: multicast promiscuous
#define VESK_RCTL_DTYP_MASK 0x00000C00u // bits 11:10
#define VESK_RCTL_LOOPBACK_MASK 0x000000C0u // bits 7:6: 01b MAC, 11b transceiver
#define VESK_RCTL_LOOPBACK_MAC 0x00000040u
#define VESK_RCTL_BAM 0x00008000u   // bit 15: broadcast accept
#define VESK_RCTL_VFE 0x00040000u   // bit 18: VLAN filter
#define VESK_RCTL_CFIEN 0x00080000u // bit 19
#define VESK_RCTL_BSEX 0x02000000u  // bit 25
#define VESK_RCTL_SIZE_MASK 0x02030000u // bits 17:16 and 25
#define VESK_RCTL_SIZE_16384 0x02010000u
#define VESK_RCTL_SIZE_8192 0x02020000u
#define VESK_RCTL_SIZE_4096 0x02030000u
#define VESK_RCTL_SIZE_1024 0x00010000u
#define VESK_RCTL_SIZE_512 0x00020000u
#define VESK_RCTL_SIZE_256 0x00030000u
#define VESK_CTRL_VME 0x40000000u // device control bit 30: VLAN mode
#define VESK_CTRL_EXT_BIT29 0x20000000u
#define VESK_RAH_POOL_SHIFT 18 // receive-address high bits 25:18: pool number or pool bits
#define VESK_RAH_POOL_MASK 0x03FC0000u
// Statistics (clear on read) used outside the statistics table
#define VESK_STAT_CRCERRS 0x04000u
#define VESK_STAT_ALGNERRC 0x04004u
#define VESK_STAT_TPR 0x040D0u
#define VESK_STAT_TPT 0x040D4u
// Packet buffer
#define VESK_PBA_RX_ALLOC_MASK 0x000003FFu // bits 9:0: receive allocation in KB (the packet-buffer split)
#define VESK_PBA_TX_SHIFT 16         // bits 31:16: transmit allocation in KB (read)
#define VESK_HUB_PBS 0x02008u        // hub packet-buffer size; bits 12:0 non-zero: transmit-only bound
#define VESK_HUB_PBS_MASK 0x00001FFFu
#define VESK_HUB_PBS_G117 0x00000100u
#define VESK_RXPBS_G125 0x02404u // two 7-bit sizes in KB
#define VESK_TXPBS_G125 0x03404u // two 6-bit sizes in KB
#define VESK_PBS3_G125 0x03004u  // two 5-bit sizes in KB
#define VESK_FIFO_WINDOW 0x10000u
#define VESK_FIFO_PAGE_G124 0x03400u
#define VESK_FIFO_PAGE_SIZE_G124 4096u
#define VESK_FIFO_CTRL_G125 0x03100u
#define VESK_FIFO_CTRL_OFFSET_MASK 0x0000FFFFu
#define VESK_FIFO_CTRL_REGION_SHIFT 19
#define VESK_FIFO_CTRL_ACCESS 0x40000000u
#define VESK_FIFO_CTRL_WRITE 0x80000000u
#define VESK_FIFO_DATA_G125 0x03110u

// ---- transmit offloads and receive checksum offloads (module glue) ------------------------------------------
#define VESK_TX_CTRL_TSO_ENABLE 0x00000008u // transmit control bit 3: TCP segmentation
#define VESK_RXCSUM 0x05000u                // receive checksum control
#define VESK_RXCSUM_IP 0x00000100u          // bit 8: IPv4 header checksum
#define VESK_RXCSUM_TCP_UDP 0x00000200u     // bit 9: TCP and UDP checksums
#define VESK_RXCSUM_IPV6 0x00000400u        // bit 10: TCP and UDP checksums over IPv6 too
#define VESK_RXCSUM_SCTP 0x00000800u        // bit 11: the SCTP CRC-32C

// ---- EEPROM images and the size word (module glue) -----------------------------------------------------
// On the g109 class the EEPROM-present bit also tells that the firmware locks the size word 0x12.
#define VESK_EEC_SIZE_WORD_LOCKED_G109 VESK_EEC_PRESENT
#define VESK_EEC_BIT20_G111 0x00100000u            // bit 20, g111/g112 with flash: cleared before an image write

// ---- Ristan flash detection (g111/g112 with flash, module glue) ------------------------------------------
#define VESK_EEC_FLASH_COMMIT_G111 0x00080000u    // bit 19: commit the shadow RAM to the flash; set while it runs
#define VESK_EEC_PROTECTED_FLASH_G111 0x02000000u // bit 25: a protected (not shared) flash is fitted
#define VESK_FLOP_DEVICE_ERASE_MASK 0x000000FFu   // bits 7:0: device (whole-chip) erase opcode
#define VESK_FLOP_SECTOR_ERASE_MASK 0x0000FF00u   // bits 15:8: sector erase opcode
#define VESK_FLOP_SMALL_SECTOR_4K_SHIFT 16
#define VESK_FLOP_NOT_SST_SHIFT 18
#define VESK_NVM_FLASH_OPCODE_WORD_G111 0x11u     // high byte: the sector erase opcode
#define VESK_NVM_FLASH_SECTOR_WORD_G111 0x12u     // 0x7E10 | 4 KB sectors << 2
#define VESK_NVM_FLASH_SECTOR_WORD_BASE_G111 0x7E10u
#define VESK_NVM_FLASH_SECTOR_4K_SHIFT_G111 2
#define VESK_NVM_FLASH_ERASE_WORD_G111 0x4Au      // device erase opcode << 8 | not-SST flag << 5
#define VESK_NVM_FLASH_NOT_SST_SHIFT_G111 5
#define VESK_SW_SEMAPHORE_FW_PATCH 0x00000004u     // bit 2: the firmware is to run the EEPROM patch on its restart
#define VESK_FWSM_EEPROM_BUSY 0x00000001u          // bit 0: the firmware holds the EEPROM
#define VESK_HICR_FW_RESTART (VESK_HICR_FW_RESET_ENABLE | VESK_HICR_FW_RESET) // 0xC0

// ---- virtual functions: the PF's SR-IOV registers and the VF's own window (module glue) ------------------
#define VESK_PCI_SRIOV_CAPABILITY_G125 0x0160u // configuration offset of the g125's SR-IOV capability
#define VESK_VF_RX_ENABLE 0x00C8Cu      // PF: receive enable per VF (bit = VF index)
#define VESK_VF_TX_ENABLE 0x00C90u      // PF: transmit enable per VF (bit = VF index)
#define VESK_VF_INDIRECT_ADDR 0x05B88u  // PF: indirect window into a VF's registers (address and command)
#define VESK_VF_INDIRECT_DATA 0x05B8Cu
#define VESK_VF_INDIRECT_GO 0x80000000u
#define VESK_VF_INDIRECT_VF_SHIFT 16
#define VESK_VF_INDIRECT_DWORDS 0x4000u // dword indexes the window takes (bits 15:2 of the address)
#define VESK_POOL_CTRL_VF_MASK 0x00000007u // 0x5818: bits kept when the pools are switched on for VFs
#define VESK_POOL_CTRL_VF_ENABLE 0x00000003u
#define VESK_PCIE_CTRL_VF_ENABLE 0x00000001u // 0x5B00 bit 0
#define VESK_CTRL_EXT_VF_ENABLE 0x00004000u  // CTRL_EXT bit 14
#define VESK_VF_WINDOW_BYTES 0x4000u         // a VF's register window
#define VESK_VF_STAT_GPRC 0x00F10u           // VF statistics (32-bit, wrapping): received packets
#define VESK_VF_STAT_GPTC 0x00F14u           //   transmitted packets
#define VESK_VF_STAT_GORC 0x00F18u           //   received octets
#define VESK_VF_STAT_GOTC 0x00F34u           //   transmitted octets
#define VESK_VF_STAT_MPRC 0x00F3Cu           //   received multicast packets
#define VESK_VF_STATUS_LINK_UP 0x00000002u   // STATUS bit 1 as the VF sees it
#define VESK_VF_RCTL_ENABLE_BITS 0x0000801Au // RCTL bits the VF's receive unit needs on the PF
// ---- Lanseal engine and IP security (module glue) -------------------------------------------------------
// Lanseal transmit block (0xB004-0xB02C) and receive block (0xB304-0xB35C, station registers 0xB3D0/0xB3E0).
#define VESK_LSEAL_TX_CTRL 0x0B004u      // bits 1:0 enable mode, bit 5 flag, bit 7 (g118), bits 31:8 threshold
#define VESK_LSEAL_TX_CTRL_MODE_MASK 0x00000003u
#define VESK_LSEAL_TX_CTRL_FLAG 0x00000020u    // bit 5
#define VESK_LSEAL_TX_CTRL_G118 0x00000080u    // bit 7
#define VESK_LSEAL_TX_CTRL_THRESHOLD_MASK 0xFFFFFF00u // bits 31:8
#define VESK_LSEAL_TX_ADDR_LOW 0x0B008u  // station address bytes 0..3, byte 0 in bits 7:0
#define VESK_LSEAL_TX_ADDR_HIGH 0x0B00Cu // station address bytes 4..5 in bits 15:0
#define VESK_LSEAL_TX_OPTIONS 0x0B010u   // bit 3 always set, bit 4 the first-block option
#define VESK_LSEAL_TX_OPTIONS_BIT3 0x00000008u
#define VESK_LSEAL_TX_OPTIONS_BIT4 0x00000010u
#define VESK_LSEAL_TX_ID1 0x0B018u       // first identifier, bytes reversed
#define VESK_LSEAL_TX_ID2 0x0B01Cu       // second identifier, bytes reversed
#define VESK_LSEAL_TX_KEY 0x0B020u       // four key words, 0x0B020-0x0B02C
#define VESK_LSEAL_RX_CTRL 0x0B304u      // bits 3:2 enable mode, bits 5:4 always set, bits 6 and 7 flags
#define VESK_LSEAL_RX_CTRL_MODE_MASK 0x0000000Cu
#define VESK_LSEAL_RX_CTRL_MODE_SHIFT 2
#define VESK_LSEAL_RX_CTRL_BITS54 0x00000030u
#define VESK_LSEAL_RX_CTRL_FLAG_A 0x00000040u // bit 6
#define VESK_LSEAL_RX_CTRL_FLAG_B 0x00000080u // bit 7
#define VESK_LSEAL_RX_MODE 0x0B310u      // bits 1:0 second-block mode, bit 2 second-block option
#define VESK_LSEAL_RX_MODE_MASK 0x00000003u
#define VESK_LSEAL_RX_MODE_OPTION 0x00000004u
#define VESK_LSEAL_RX_REG_B314 0x0B314u  // written 1 at each programming
#define VESK_LSEAL_RX_REG_B330 0x0B330u  // written 0x1000000 at each programming
#define VESK_LSEAL_RX_KEY 0x0B350u       // four key words, 0x0B350-0x0B35C
#define VESK_LSEAL_RX_ADDR_LOW 0x0B3D0u  // station address low
#define VESK_LSEAL_RX_ADDR_HIGH 0x0B3E0u // bits 15:0 station address high, bits 31:16 extension
#define VESK_LSEAL_KEY_WORDS 4u
// IP security (g125): receive SA table behind 0xB400-0xB42C, transmit SA table behind 0xB450-0xB46C.
#define VESK_IPSRXIDX 0x0B400u           // bits 7:0 entry, bit 31 read command
#define VESK_IPSRXIDX_ENTRY_MASK 0x000000FFu
#define VESK_IPSRXIDX_READ 0x80000000u
#define VESK_IPSRXSALT 0x0B404u
#define VESK_IPSRXCTRL 0x0B408u          // bits 16:8 entries in use, bit 31 busy, bit 30 store/remove, bits 4:2 options
#define VESK_IPSRXCTRL_USED_SHIFT 8
#define VESK_IPSRXCTRL_USED_MASK 0x0001FF00u
#define VESK_IPSRXCTRL_BUSY 0x80000000u
#define VESK_IPSRXCTRL_STORE 0x40000000u
#define VESK_IPSRXCTRL_MODE 0x00000004u  // bit 2: the SA's mode is not 0
#define VESK_IPSRXCTRL_MODE2 0x00000008u // bit 3: mode 2
#define VESK_IPSRXCTRL_BIT4 0x00000010u  // bit 4: the SA's bit-4 flag
#define VESK_IPSRXSPI 0x0B40Cu           // SPI, bytes reversed
#define VESK_IPSRXKEY 0x0B410u           // four key words, 0x0B410-0x0B41C
#define VESK_IPSRXIPADDR 0x0B420u        // four address words, bytes reversed, 0x0B420-0x0B42C
#define VESK_IPSCTRL 0x0B430u            // bit 0 transmit enable, bit 1 receive enable, bit 2 option
#define VESK_IPSCTRL_TX_ENABLE 0x00000001u
#define VESK_IPSCTRL_RX_ENABLE 0x00000002u
#define VESK_IPSCTRL_OPTION 0x00000004u
#define VESK_IPSTXIDX 0x0B450u           // bits 7:0 entry
#define VESK_IPSTXIDX_ENTRY_MASK 0x000000FFu
#define VESK_IPSTXSALT 0x0B454u
#define VESK_IPSTXKEY 0x0B460u           // four key words, 0x0B460-0x0B46C
#define VESK_IPSEC_SA_ENTRIES 256u
#define VESK_CTRL_EXT_LANSEAL_BIT12 0x00001000u // CTRL_EXT bit 12, cleared before Lanseal programming on 0xF0FC
#define VESK_DEV_ID_HUB_TEST_F0FC 0xF0FCu       // hub test device: its own CTRL_EXT and receive-address steps

// ---- PF/VF mailbox (MAC types 29, 31, 32 and their VFs 36, 37) and the VF's requests to its PF ----------
#define VESK_VF_MBX_MEMORY 0x00800u   // VF: its 16 mailbox words (0x0800 - 0x083C)
#define VESK_PF_MBX_MEMORY_STRIDE 64u // PF: VF n's 16 words at VESK_VF_MBX_MEMORY + 64 n
#define VESK_PF_MBX_CTRL 0x00C00u     // PF: VF n's mailbox control at + 4 n
#define VESK_VF_MBX_CTRL 0x00C40u     // VF: its mailbox control register
#define VESK_VF_MSG 0x00C80u          // PF: bit n VF n posted a message, bit 16 + n VF n acknowledged
#define VESK_VF_RESETS 0x00C88u       // PF: bit n VF n was reset (write one to clear)
#define VESK_MBX_POST 0x00000001u     // both control registers: message posted to the other side
#define VESK_MBX_ACK 0x00000002u      //   the other side's message read
#define VESK_VF_MBX_CLAIM 0x00000004u // VF control: claim the memory; reads back set while held
#define VESK_PF_MBX_CLAIM 0x00000008u // PF control: the same for the PF
#define VESK_VF_MBX_PF_MSG 0x00000010u    // VF control bit 4: the PF posted a message
#define VESK_VF_MBX_PF_ACK 0x00000020u    //   bit 5: the PF acknowledged
#define VESK_VF_MBX_RESET_BITS 0x000000C0u //  bits 7:6: reset indications
#define VESK_VF_MBX_REMEMBERED 0x000000B0u //  bits 4, 5 and 7: kept by the software until consumed
#define VESK_VF_MSG_ACK_SHIFT 16
#define VESK_MBX_WORDS 16u      // message memory of one mailbox, in 32-bit words
#define VESK_MBX_PF_MAX_VFS 16u // VF numbers the PF-side layout has room for (memory 0x0800-0x0BFC, bits 31:16)
#define VESK_MBX_REG_GONE 0xFFFFFFFFu // a mailbox register of a function that no longer answers
#define VESK_MBX_LOCK_ATTEMPTS 11
#define VESK_MBX_LOCK_WAIT_US 1000
#define VESK_VF_MBX_POLL_DELAY_US 500
#define VESK_VF_MBX_POLL_LIMIT 2000 // set by the VF's reset
// Word 0 of the messages between a VF and its PF: request id in bits 15:0, request information in 23:16.
#define VESK_VF_MSG_RESET 0x0001u
#define VESK_VF_MSG_SET_MAC 0x0002u
#define VESK_VF_MSG_SET_MULTICAST 0x0003u
#define VESK_VF_MSG_SET_VLAN 0x0004u
#define VESK_VF_MSG_SET_MAX_FRAME 0x0005u
#define VESK_VF_MSG_SET_PROMISC 0x0006u
#define VESK_VF_MSG_INFO_SHIFT 16
#define VESK_VF_MSG_MC_OVERFLOW 0x00800000u // bit 23: more multicast addresses than the request carries
#define VESK_VF_MSG_CTS 0x20000000u         // bit 29: the PF accepts requests from this VF
#define VESK_VF_MSG_NACK 0x40000000u        // bit 30
#define VESK_VF_MSG_ACK 0x80000000u         // bit 31
#define VESK_VF_VLAN_ADD 0x00010000u        // set-VLAN bit 16: add (clear: remove)
#define VESK_VF_PROMISC_UNICAST 0x00010000u // set-promiscuous bits 16 and 17 (modes 1 and 2)
#define VESK_VF_PROMISC_MULTICAST 0x00020000u
#define VESK_VF_MC_HASHES_MAX 30 // hashes one multicast request carries
#define VESK_VF_RESET_CHECKS 200
#define VESK_VF_RESET_CHECK_US 5
#define VESK_VF_RESET_REPLY_WAIT_MS 10

// ---- circuit-breaker window (hub parts) and the information register pair (g124 class and later) -------
// On the hub parts the circuit-breaker filter registers are reached one at a time through this window:
// the register number goes to the address register, a command to the command register, and bit 2 there
// says the access is done. Its read-data register shares its offset with VESK_PBACL of the g124 class.
#define VESK_CB_COMMAND_HUB 0x05B60u    // command and status
#define VESK_CB_ADDRESS_HUB 0x05B64u
#define VESK_CB_READ_DATA_HUB 0x05B68u
#define VESK_CB_WRITE_DATA_HUB 0x05B6Cu
#define VESK_CB_COMMAND_READ 0x00000001u
#define VESK_CB_COMMAND_WRITE 0x00000003u
#define VESK_CB_DONE 0x00000004u        // bit 2
#define VESK_INFO_LOW_G124 0x05B7Cu     // bits 31:0 of the 64-bit information pair
#define VESK_INFO_HIGH_G124 0x05B80u    // bits 63:32
// ---- IEEE 1588 time synchronisation (module glue) -------------------------------------------------------
#define VESK_CLOCK_OUTPUT 0x0003Cu           // clock-output control
#define VESK_CLOCK_OUTPUT_ON 0x00000100u     // the target time drives the clock output
#define VESK_SYSTIME_LOW 0x0B600u            // system time, low and high word
#define VESK_SYSTIME_HIGH 0x0B604u
#define VESK_TIME_INCREMENT 0x0B608u         // below library MAC 64: bits 23:0 value, bits 31:24 period;
                                             // from 64: a rate correction in sign-magnitude form
#define VESK_TIME_INCREMENT_VALUE_MASK 0x00FFFFFFu
#define VESK_TIME_INCREMENT_PERIOD_ONE 0x01000000u // bits 31:24 = 1: the value is added at every tick
#define VESK_TIME_ADJUST_LOW 0x0B60Cu        // a step of the system time: low word
#define VESK_TIME_ADJUST_HIGH 0x0B610u       // high word, bit 31 the sign
#define VESK_TIME_SIGN 0x80000000u           // sign bit of the adjustment and the rate correction
#define VESK_TIME_MAGNITUDE_MASK 0x7FFFFFFFu
#define VESK_TIME_ADJUST_SHORT_MASK 0x3FFFFFFFu // above library MAC 67: the step in the low word alone
#define VESK_TSYNCTXCTL 0x0B614u             // transmit time-stamp control
#define VESK_TX_STAMP_LOW 0x0B618u           // the latched transmit stamp; reading the high word releases it
#define VESK_TX_STAMP_HIGH 0x0B61Cu
#define VESK_TSYNCRXCTL 0x0B620u             // receive time-stamp control
#define VESK_RX_STAMP_LOW 0x0B624u           // the latched receive stamp; reading the high word releases it
#define VESK_RX_STAMP_HIGH 0x0B628u
#define VESK_TSYNC_STAMP_LATCHED 0x00000001u // TSYNCTXCTL/TSYNCRXCTL bit 0: a stamp is latched
#define VESK_TSYNC_STAMP_ENABLE 0x00000010u  // bit 4: stamping on
#define VESK_RX_ATTRIBUTES 0x0B630u          // bits 31:16 the sequence id of the stamped frame
#define VESK_RX_ATTRIBUTES_SEQUENCE_SHIFT 16
#define VESK_PTP_FRAME_TYPE 0x0B634u         // library MAC 31 and 52: the PTP frame type
#define VESK_PTP_FRAME_TYPE_MODE0 0x010088F7u // EtherType 0x88F7, for time-sync mode 0
#define VESK_PTP_FRAME_TYPE_OTHER 0x000088F7u
#define VESK_TARGET_CONTROL 0x0B640u         // bit 0 target armed, bit 31 set while the time is written
#define VESK_TARGET_ARMED 0x00000001u
#define VESK_TARGET_HOLD 0x80000000u
#define VESK_TARGET_LOW 0x0B644u             // target time, low and high word
#define VESK_TARGET_HIGH 0x0B648u
#define VESK_SYSTIME_FRACTION 0x0B6F8u       // read before the system time from library MAC 64
#define VESK_ETQF_PTP 0xC40088F7u // entry 0 for PTP frames: on, time stamps, queue filter, EtherType 0x88F7
#define VESK_ETHERTYPE_FILTER0_COMPANION 0x05F50u // written with entry 0 by the time-sync set-up
#define VESK_ETHERTYPE_FILTER0_COMPANION_MODE0 0x00000100u
// ---- receive steering: RSS, EtherType, BCN and five-tuple filters (module glue) -------------------------
#define VESK_RXCSUM_RSS_HASH 0x00002000u   // bit 13: write-back word 1 carries the RSS hash
#define VESK_POOL_CTRL_RSS 0x00330002u     // receive-side scaling: mode bit 1, hash fields 16, 17, 20, 21
#define VESK_POOL_CTRL_RSS_MODE 0x00000002u
#define VESK_RETA 0x05C00u                 // + 4 x i: redirection entries 4i .. 4i+3, 4-bit queue per byte
#define VESK_RETA_REGISTERS 32u
#define VESK_RETA_ENTRIES 128u
#define VESK_RETA_QUEUE_MASK 0x0000000Fu
#define VESK_RSSRK 0x05C80u                // + 4 x i: hash key bytes 4i .. 4i+3, byte 4i in bits 7:0
#define VESK_RSSRK_REGISTERS 10u
#define VESK_ETQF 0x05CB0u                 // + 4 x n: EtherType queue filter n
#define VESK_ETQF_COUNT 8u
#define VESK_ETQF_QUEUE_FILTER 0xA400u     // upper half: bits 31, 29, 26 (queue filter); the queue adds to it
#define VESK_ETQF_BCN_FILTER 0xB400u       // the same with bit 28 (a BCN filter)
#define VESK_BCN_TX_CTRL 0x035A4u          // BCN transmit control
#define VESK_BCN_TX_CTRL_ON 0x00000003u    // bits 1:0
#define VESK_BCN_TX_CTRL_KEEP 0x7FFFFFFCu  // the switch clears bits 31, 1 and 0
#define VESK_BCN_ETYPE 0x0B200u            // bits 31:16 the BCN EtherType, bit 0 enable
#define VESK_BCN_ETHERTYPE 0x8886u
#define VESK_BCN_ETYPE_ENABLE 0x00000001u
#define VESK_CTRL_EXT_BCN VESK_CTRL_EXT_BIT29 // set while BCN is on
#define VESK_TUPLE_CTRL 0x059E0u           // + 4 x n: five-tuple filter control
#define VESK_TUPLE_CTRL_PROTOCOL 0x000000FFu
#define VESK_TUPLE_CTRL_BIT8 0x00000100u
#define VESK_TUPLE_CTRL_QUEUE_SHIFT 16     // bits 18:16
#define VESK_TUPLE_CTRL_QUEUE_BYTE 0x00FF0000u // the bits a queue byte shifted there can reach
#define VESK_TUPLE_CTRL_QUEUE 0x00070000u      // the receive queue field itself
#define VESK_TUPLE_CTRL_NO_PROTOCOL 0x10000000u // bit 28: the protocol is not compared
#define VESK_TUPLE_PORT 0x05A80u           // + 4 x n: destination port, port mask, priority
#define VESK_TUPLE_PORT_KEEP 0x0FFC0000u   // bits 27:18, left as found when programming
#define VESK_TUPLE_PORT_CLEAR_KEEP 0x0FFE0000u // bits 27:17, left as found when clearing
#define VESK_TUPLE_PORT_NO_PORT 0x00020000u // bit 17: the port is not compared
#define VESK_TUPLE_PORT_PRIORITY_SHIFT 29  // bits 31:29
#define VESK_TUPLE_EXT 0x05AA0u            // + 4 x n: size threshold, size and control-bit masks
#define VESK_TUPLE_EXT_IN_USE 0x00081FFFu  // bits 19, 12 and 11:0
#define VESK_TUPLE_EXT_CLEAR_KEEP 0xFFF80000u
#define VESK_TUPLE_FILTERS 8u
// ---- the qzr configuration list in the NVM (library MAC 67) ------------------------------------------------
// Word 0x27 points at the list (0 or 0xFFFF: none); the list's first word is its length in words, its
// three-word entries (MAC register number n for offset 4 n, value bits 15:0, value bits 31:16) start two
// words further on.
#define VESK_NVM_QZR_LIST_PTR 0x0027u
#define VESK_NVM_QZR_LIST_HEADER 2u
#define VESK_NVM_QZR_ENTRY_WORDS 3u
#define VESK_QZR_LIST_ADDR_NO_LINE 0x0000C000u // bits 15:14 both set: cleared, written without line override
#define VESK_QZR_GBE_MODE_COMMIT 0x50000000u   // an address written straight to QZR_ADDR_CTRL as well

// ---- loopback selection and the loopback scripts ----------------------------------------------------------
#define VESK_CTRL_ILOS 0x00000080u              // bit 7: loss-of-signal inversion (I_LOS)
#define VESK_CTRL_EXT_DVLK_LOOPBACK_SET 0x00008000u   // bit 15: set once the hub PHY loops
#define VESK_CTRL_EXT_DVLK_LOOPBACK_CLEAR 0x00080000u // bit 19: cleared once the hub PHY loops
#define VESK_DVLK_CTRL_STA_BIT2 0x00000004u     // bit 2: cleared by the SerDes loopback scripts
#define VESK_PCS_CFG_BIT0 0x00000001u           // bit 0: set by the SerDes loopback script up to the g128
#define VESK_PCS_LCTL_FORCE_MASK 0x0000003Fu    // bits 5:0: forced link value, speed and duplex
#define VESK_PCS_LCTL_FORCED_1000 0x0000003Du   // forced link up, 1000 Mb/s, full duplex
#define VESK_PCS_LCTL_FORCED_100 0x0000003Bu
#define VESK_PCS_LCTL_FORCED_10 0x00000039u
#define VESK_PCS_LSTS_LOOPBACK_LINK_OK 0x00000010u // bit 4: what the SerDes loopback script takes as link
#define VESK_SERDES_CTRL_LOOPBACK 0x00000010u   // with VESK_SERDES_CTRL_ENABLE: loop in the SerDes

// ---- link mode of the g124 class and later (module glue) ---------------------------------------------------
// CTRL_EXT bits 10 and 6 of the g124 and g125 SGMII set-up (without an NVM image, EEC bit 8 clear).
#define VESK_CTRL_EXT_SGMII_BIT10 0x00000400u
#define VESK_CTRL_EXT_SGMII_BIT6 0x00000040u
// CTRL bit 7, set for SerDes from the g126 on; the backplane (KX) setting is VESK_CTRL_KX_FORCED.
#define VESK_CTRL_SERDES_BIT7 0x00000080u
#define VESK_CTRL_KX_FORCED (VESK_CTRL_FORCE_SPEED | VESK_CTRL_SPEED_1000 | VESK_CTRL_SET_LINK_UP) // 0xA40
// Register 0x0034 (VESK_DVLK_CTRL_STA on the g114) from the g126 on: bit 2 selects the SerDes.
#define VESK_CONNSW_SERDES 0x00000004u

// ---- wake-up filters, EEE settings, thermal thresholds and the jumbo-frame workaround ----------------------
#define VESK_WUFC 0x05808u                 // wake-up filter control: the filter bits, written whole
#define VESK_WUS 0x05810u                  // wake-up status: each bit write-one-to-clear
#define VESK_WUS_CLEAR_ALL 0xFFFFFFFFu
#define VESK_THERMAL_THRESHOLD_2 0x08108u  // between the maximum-operating (1) and caution (3) thresholds
#define VESK_THERMAL_STATUS 0x08110u
#define VESK_THERMAL_THRESHOLD_ENABLE 0x01000000u // bit 24 of each threshold register
#define VESK_THERMAL_STATUS_BIT0 0x00000001u
#define VESK_THERMAL_STATUS_BIT1 0x00000002u
#define VESK_THERMAL_STATUS_REACHED_3 0x00002000u // bit 13: threshold 3 reached
#define VESK_THERMAL_STATUS_REACHED_2 0x00200000u // bit 21: threshold 2 reached
#define VESK_THERMAL_STATUS_REACHED_1 0x20000000u // bit 29: threshold 1 reached
#define VESK_THERMAL_STATUS_REACHED_ANY 0x20202000u
#define VESK_CTRL_EXT_JUMBO_WORKAROUND 0x00001000u // bit 12: set while the hub jumbo-frame workaround is on
#define VESK_RX_ADDR_HIGH_ALL_BYTES 0x0000FFFFu    // receive-address high: address bytes 4 and 5
// The firmware version block that NVM word 0x51 leads to (through one more pointer word): the date and
// the revision words at +5, +6 and +7.
#define VESK_NVM_FW_VERSION_PTR 0x0051u
#define VESK_NVM_FW_VERSION_DATE 5u     // month (15:8) and day (7:0)
#define VESK_NVM_FW_VERSION_YEAR 6u     // year (7:0)
#define VESK_NVM_FW_VERSION_REVISION 7u // major (15:8) and minor (7:0)

// ---- packet buffer and FIFO of the g126 and later (module glue) ----------------------------------------
// The sizes sit in VESK_RXPBS_G125 / VESK_TXPBS_G125 (a size code on the g126 to g128, KB fields on the
// g129 on), the line access in VESK_FIFO_CTRL_G125 / VESK_FIFO_DATA_G125, the test-mode bit in
// VESK_HUB_REG_100C bit 16.
#define VESK_FIFO_CTRL_LINE_MASK_G126 0x0003FFFFu // bits 17:0: byte address of the line (with the port's share)
#define VESK_FIFO_CTRL_LINE_MASK_G129 0x0003FFF0u // bits 17:4: byte address of the line
#define VESK_PBS_G129_FIELD_MASK 0x0000003Fu      // 6-bit KB fields of the g129's size registers
#define VESK_RXPBS_G129_REGION4_SHIFT 6           // 0x2404 bits 11:6: region 4 (bits 5:0 region 0)
#define VESK_TXPBS_G129_FIELDS 4u                 // 0x3404 bits 5:0, 11:6, 17:12, 23:18 sum to region 1
#define VESK_TXPBS_G129_REGION3_SHIFT 24          // 0x3404 bits 29:24: region 3
#define VESK_FUNC_STATE_PORT0 0x00000004u         // 0x5B30 bit 2: port 0 counts for the enabled-ports size
#define VESK_FUNC_STATE_PORT1 0x00000100u         // bit 8
#define VESK_FUNC_STATE_PORT2 0x00001000u         // bit 12
#define VESK_FUNC_STATE_PORT3 0x00010000u         // bit 16
#define VESK_NVM_PB_SIZE_PORT0 0x0013u            // NVM word of port 0's receive size code (bits 11:8)
#define VESK_NVM_PB_SIZE_PORT1 0x0093u
#define VESK_NVM_PB_SIZE_PORT2 0x00D3u
#define VESK_NVM_PB_SIZE_PORT3 0x0113u
#define VESK_NVM_PB_SIZE_CODE_MASK 0x0F00u
#define VESK_NVM_PB_SIZE_CODE_SHIFT 8
#define VESK_PB_PAGE_RX 0x025FCu    // receive-side packet-buffer page (bits 1:0)
#define VESK_PB_PAGE_TX 0x035FCu    // transmit-side packet-buffer page (bits 1:0)
#define VESK_PB_PAGE_MASK 0x00000003u
#define VESK_PB_WINDOW_RX 0x06000u  // receive-side window: one page of 1024 dwords
#define VESK_PB_WINDOW_TX 0x07000u  // transmit-side window
#define VESK_PB_WINDOW_DWORDS 1024u
#define VESK_PB_PORT_DWORDS 768u    // a port's share of the packet buffer from the g126 on

// ---- receive write-back: checksum status and error bits (checksum offload diagnostics) ----------------
// Legacy write-back: the status byte is word 3 bits 7:0, the error byte word 3 bits 15:8. Extended and
// advanced write-back: the status bits sit in word 2 bits 7:0, the error byte in word 2 bits 31:24.
#define VESK_RXD_STATUS_UDPCS 0x00000010u // status bit 4: the UDP checksum was checked
#define VESK_RXD_STATUS_L4CS 0x00000020u  // status bit 5: the TCP checksum or the SCTP CRC was checked
#define VESK_RXD_STATUS_IPCS 0x00000040u  // status bit 6: the IPv4 header checksum was checked
#define VESK_RXD_ERROR_L4E 0x00000020u    // error bit 5: TCP/UDP checksum or SCTP CRC wrong
#define VESK_RXD_ERROR_IPE 0x00000040u    // error bit 6: IPv4 header checksum wrong
#define VESK_RXD_LEGACY_ERROR_SHIFT 8     // legacy word 3: the error byte
#define VESK_RXD_EXT_ERROR_SHIFT 24       // extended/advanced word 2: the error byte
#define VESK_RXD_STATUS_MASK 0x000000FFu

// ---- advanced receive write-back: packet type (diagnostics node services) -------------------------------
#define VESK_RXD_ADV_PKTTYPE_SCTP 0x00000400u // word 0 bit 10: the frame carries an SCTP header

// ---- interrupt tests: cause registers, MSI-X routing and the extended interrupt registers ---------------
// (ICR/ICS/IMS/IMC are VESK_ICR..VESK_IMC, the interrupt mode control 0x1514 is VESK_REV0_FIX, the
// extended mask clear VESK_EIMC and the pending vectors VESK_PBACL.)
#define VESK_IVAR_G112 0x000E4u     // g112: five 4-bit vector fields (bits 2:0 the vector, bit 3 valid)
#define VESK_IVAR_G112_VALID 0x88888u // bit 3 of each of the five fields
#define VESK_CTRL_EXT_PBA_SUPPORT 0x80000000u // CTRL_EXT bit 31: the g112's MSI-X pending-bit support
#define VESK_EICS 0x01520u          // extended interrupt cause set
#define VESK_EIMS 0x01524u          // extended interrupt mask set
#define VESK_EIAC_EXT 0x0152Cu      // extended interrupt auto-clear
#define VESK_EICR 0x01580u          // extended interrupt cause read
#define VESK_MSIXBM_G124 0x01600u   // g124: + 4n, the EICR bits routed to MSI-X vector n
#define VESK_GPIE_MSIX_MODE 0xC0000010u // 0x1514 for the MSI-X test: PBA support, auto-mask, multiple vectors
#define VESK_ICR_G124_OTHER_CAUSE 0x04000000u // g124: the ICR cause that the "other causes" vector takes

// ---- PHY power-down, RMGT firmware, DMA coalescing and thermal alarms (family diagnostics) --------------
#define VESK_CTRL_PHY_POWER_DOWN 0x01000000u // CTRL bit 24 on the qox parts: the PHY powers down
#define VESK_RMGT_STRAP 0x00034u              // on the RMGT part (same offset as the hub's DVLK_CTRL_STA)
#define VESK_RMGT_STRAP_RMGT_PART 0x08000000u // bit 27: the part carries the RMGT firmware
#define VESK_FWSM_MODE_RMGT VESK_FWSM_MODE_IAMT // the RMGT firmware runs in the manageability mode 3
#define VESK_FWSM_RESET_COUNT_MASK 0x00070000u  // bits 18:16: the firmware's reset counter
#define VESK_FWSM_ERROR_CODE_MASK 0x01F80000u   // bits 24:19: the firmware's error code
#define VESK_FWSM_ERROR_CODE_SHIFT 19
#define VESK_RMGT_SELF_TEST 0x05B6Cu          // bits 15:0: the firmware self test's result (same offset as
                                              // the hub's circuit-breaker write data)
#define VESK_RMGT_SELF_TEST_RESULT_MASK 0x0000FFFFu
#define VESK_RMGT_SELF_TEST_PASSED 0x0119u    // the result of a self test that found nothing wrong
#define VESK_FW_CLOCK 0x08F14u                // a counter the running firmware advances
#define VESK_MNG_CTRL_BIT15 0x00008000u       // MANC bit 15
#define VESK_MNG_CTRL_FILTER_MASK 0x000000FCu // MANC bits 7:2: the packet-type filters
#define VESK_DMAC_CTRL 0x02508u                 // DMA coalescing control
#define VESK_DMAC_CTRL_TIMER_MASK 0x00003FFFu   // bits 13:0: the coalescing timer, in 64 us units
#define VESK_DMAC_CTRL_ENABLE 0x80000000u       // bit 31: DMA coalescing on
#define VESK_DMAC_COUNTER 0x03F1Cu              // frames that went through a coalescing window
#define VESK_THERMAL_THRESHOLD_1 VESK_THERMAL_MAX_OP // the three alarm thresholds: 7:0 the temperature,
#define VESK_THERMAL_THRESHOLD_3 VESK_THERMAL_CAUTION // 23:16 the hysteresis, 31:24 the alarm's actions
#define VESK_THERMAL_OVERRIDE 0x0811Cu          // bit 31: the sensor reads the forced temperature below
#define VESK_THERMAL_OVERRIDE_ENABLE 0x80000000u
#define VESK_THERMAL_OVERRIDE_TEMP_MASK 0x000001FFu
#define VESK_THERMAL_TEMP_READING_MASK 0x000001FFu // 0x8100 bits 8:0: bit 8 the sign, 7:0 the magnitude
#define VESK_THERMAL_TEMP_SIGN 0x00000100u
#define VESK_THERMAL_STATUS_ALARM_1 0x40000000u // bit 30: the first threshold's alarm
#define VESK_THERMAL_STATUS_ALARM_2 VESK_THERMAL_STATUS_BIT1
#define VESK_THERMAL_STATUS_ALARM_3 VESK_THERMAL_STATUS_BIT0
// ---- register and circuit-breaker tests (diagnostics) ---------------------------------------------------
#define VESK_STAT_GPRC 0x04074u               // good packets received
#define VESK_STAT_GPTC 0x04080u               // good packets transmitted
#define VESK_RX_DESC_HEAD0 (VESK_RX_QUEUE_BANK0 + VESK_QUEUE_HEAD) // receive queue 0 head (0x2810)
#define VESK_CB_FEATURE_G124 0x05B84u         // g124: bit 3 says the circuit breaker is there
#define VESK_CB_FEATURE_PRESENT 0x00000008u
#define VESK_RESET_STRAP_G129 0x05B78u        // g129 class: bit 7 set on parts whose reset values include PCS
#define VESK_RESET_STRAP_PCS 0x00000080u
#define VESK_CB_CTRL_G124 0x0A000u            // g124 circuit-breaker control: bits 1:0 enable
#define VESK_CB_ENABLE 0x00000003u
#define VESK_CB_TX_LAST_G124 0x0A87Cu         // the g124's two further filter registers cleared with the set
#define VESK_CB_RX_LAST_G124 0x0AC7Cu
// ---- NVM diagnostics: the g129 class's NVM view of EEC and the signature words ---------------------------
#define VESK_EEC_NVM_G129 0x12010u               // EEC as the shadow-RAM commit reports it (g129, g131)
#define VESK_EEC_NVM_FLASH_DETECTED 0x00000040u  // bit 6: a flash part was detected
#define VESK_EEC_NVM_COMMIT_BUSY 0x00400000u     // bit 22: a shadow-RAM commit is in progress
#define VESK_EEC_NVM_ACTIVE_SECTOR 0x02000000u   // bit 25: the active flash sector (0 or 1)
#define VESK_NVM_SIGNATURE_MASK 0xC000u          // bits 15:14 of a signature word
#define VESK_NVM_SIGNATURE_VALID 0x4000u         // 01b: valid (words 0x0A and 0x12)
#define VESK_NVM_SIGNATURE_VALID_HUB 0x8000u     // 10b: valid (word 0x13 of the hub parts)
#define VESK_NVM_WORD_SIGNATURE_OLD 0x000Au      // signature word of the g102 to g108 class
#define VESK_NVM_WORD_FLASH_OPCODE 0x0011u       // high byte: the flash part's sector-erase opcode
#define VESK_NVM_WORD_SIGNATURE 0x0012u          // signature word of the g109 class on
#define VESK_NVM_WORD_SIGNATURE_HUB 0x0013u      // signature word of the hub parts
#define VESK_NVM_FLASH_SIGNATURE 0x7E00u         // word 0x12 bits 14:9 of a flash EEPROM, all set
#define VESK_NVM_FLASH_LOAD_OPCODES 0x0080u      // word 0x12 bit 7: the flash opcodes load from the NVM
#define VESK_NVM_FLASH_SECTOR_MASK 0x000Cu       // word 0x12 bits 3:2: 00b 256-byte, 01b 4 KB sectors
#define VESK_NVM_FLASH_SECTOR_4K 0x0004u
// ---- QAV transmit shaping of the g129 class (QAV diagnostics) -----------------------------------------------
#define VESK_QAV_TX_PACKET_MAX 0x0355Cu       // largest transmit packet / 64
#define VESK_QAV_TX_PACKET_UNIT 64u
#define VESK_QAV_CTRL 0x03570u
#define VESK_QAV_CTRL_MODE 0x00000001u         // bit 0: QAV mode
#define VESK_QAV_CTRL_MOST_EMPTY 0x00000010u   // bit 4: most-empty-first fetching
#define VESK_QAV_CTRL_FETCH_TIMER 0x00000020u  // bit 5
#define VESK_QAV_CTRL_SR_LAUNCH 0x00000100u    // bit 8: stream-reservation launch policy
#define VESK_QAV_CTRL_LAUNCH_TIMER 0x00000200u // bit 9
#define VESK_QAV_CTRL_UPPER_MASK 0xFFFF0000u   // bits 31:16
#define VESK_QAV_CTRL_BIT20 0x00100000u
#define VESK_QAV_ARB 0x03574u                  // queue n's QAV priority in bits 2n+1:2n
#define VESK_QAV_ARB_FIELD_MASK 0x3u
#define VESK_QAV_TXPBS_FIELD_MASK 0x3Fu        // queue n's buffer size in 0x3404 bits 6n+5:6n
#define VESK_QAV_TXPBS_FIELD_BITS 6u
#define VESK_QAV_TXDCTL_PTHRESH_MASK 0x0000001Fu // transmit descriptor control bits 4:0
#define VESK_QAV_TXDCTL_QUEUE_ENABLE 0x02000000u // bit 25
#define VESK_QAV_TXDCTL_PRIORITY 0x08000000u     // bit 27: main queue priority
#define VESK_QAV_CREDIT_CTRL0 0x03004u           // + VESK_QAV_QUEUE_STRIDE x n (n < 2)
#define VESK_QAV_CREDIT_SR_MODE 0x80000000u      // bit 31
#define VESK_QAV_CREDIT_KEPT 0x7FFF0000u         // bits 30:16 kept
#define VESK_QAV_CREDIT_IDLE_SLOPE 0x0000FFFFu
#define VESK_QAV_HIGH_CREDIT0 0x0300Cu
#define VESK_QAV_HIGH_CREDIT_KEPT 0xFFFF0000u
#define VESK_QAV_QUEUE_STRIDE 0x40u
#define VESK_QAV_SHAPED_QUEUES 2u
#define VESK_QAV_TX_PACKETS0 0x10014u            // + VESK_QUEUE_BANK0_STRIDE x n: packets sent on queue n

// ---- cable diagnostics ------------------------------------------------------------------------------------
// PHY power management of the g128 and later: bit 0 is cleared while the PHY's own TDR runs.
#define VESK_PHPM 0x00E14u
#define VESK_PHPM_TDR_HOLD 0x00000001u
