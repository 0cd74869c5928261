// Registers of the 10-gigabit controllers: offsets, fields and values, each named once. The shared code
// and the module glue take them from here; the registers whose offset moves with the generation are
// reached through the record's `mvals` row (tundro_type.h), whose rows use the names below.
#pragma once
#include "hwatypes.h"

// ---- device control and status --------------------------------------------------------------------------
#define TUNDRO_CTRL 0x00000u
#define TUNDRO_STATUS 0x00008u // read after a write that must take effect before a wait (a flush)
#define TUNDRO_CTRL_EXT 0x00018u
#define TUNDRO_CTRL_EXT_DRV_LOAD 0x10000000u // bit 28: a driver has the port

// ---- NVM: EEPROM control, word read and write ------------------------------------------------------------
#define TUNDRO_EEC 0x10010u        // EEPROM and flash control (t101 to t106_x)
#define TUNDRO_EEC_T106_A 0x15FF8u // the same on t106_a
#define TUNDRO_EERD 0x10014u       // EEPROM word read
#define TUNDRO_EEWR 0x10018u       // EEPROM word write
// EERD and EEWR: bit 0 start, bit 1 done, bits 15:2 the word, bits 31:16 the data.
#define TUNDRO_NVM_RW_START 0x1u
#define TUNDRO_NVM_RW_DONE 0x2u
#define TUNDRO_NVM_RW_ADDR_SHIFT 2u
#define TUNDRO_NVM_RW_DATA_SHIFT 16u

// The flash bit-bang access register and its row-E place.
#define TUNDRO_FLA 0x1001Cu
#define TUNDRO_FLA_T106_A 0x15F68u

// ---- flash presence -------------------------------------------------------------------------------------
// t102 and t104: bits 10:8 the NVM flash size code, bit 13 set when the whole size is the NVM's; the
// flash window follows the register window at + 0x20000.
#define TUNDRO_FLASH_PRESENCE_T102 0x110F4u
#define TUNDRO_FLASH_PRESENCE_T102_MASK 0x2700u
#define TUNDRO_FLASH_WINDOW_OFFSET_T102 0x20000u
// t105 and later: bits 8:6 the size code, bit 2 set when the whole size is the NVM's; the flash window
// follows at + 0x40000.
#define TUNDRO_FLASH_PRESENCE_T105 0x11048u
#define TUNDRO_FLASH_PRESENCE_T105_MASK 0x1C4u
#define TUNDRO_FLASH_WINDOW_OFFSET_T105 0x40000u

// ---- the register the flash-access set-up tries (t104) ---------------------------------------------------
#define TUNDRO_REG_5010 0x05010u

// ---- registers that move with the generation (the mvals rows) ------------------------------------------
#define TUNDRO_GRC 0x10200u
#define TUNDRO_GRC_T106_A 0x15F64u
#define TUNDRO_PHY_FW_CTRL 0x10210u // bit 6 pulsed reloads the external PHY's firmware
#define TUNDRO_PHY_FW_CTRL_T106_A 0x15F6Cu
#define TUNDRO_FUNC_CTRL 0x10150u // bit 30 swaps the LAN function, bit 29 manageability
#define TUNDRO_FUNC_CTRL_T106_A 0x15FECu
#define TUNDRO_SWSM 0x10140u
#define TUNDRO_SWSM_T106_A 0x15F70u
#define TUNDRO_SW_FW_SYNC 0x10160u
#define TUNDRO_SW_FW_SYNC_T106_A 0x15F78u
#define TUNDRO_FWSM 0x10148u
#define TUNDRO_FWSM_T106_A 0x15F74u
// A register pair the rows keep that no code of the family reads.
#define TUNDRO_MNG_PAIR_0 0x11088u
#define TUNDRO_MNG_PAIR_1 0x1108Cu
#define TUNDRO_MNG_PAIR_0_T105 0x11508u
#define TUNDRO_MNG_PAIR_1_T105 0x11510u

// The I2C bit-bang register and its lines: the first generations' layout, then the fourth's.
#define TUNDRO_I2CCTL 0x00028u
#define TUNDRO_I2C_CLK_IN 0x1u
#define TUNDRO_I2C_CLK_OUT 0x2u
#define TUNDRO_I2C_DATA_IN 0x4u
#define TUNDRO_I2C_DATA_OUT 0x8u
#define TUNDRO_I2CCTL_T105 0x15F5Cu
#define TUNDRO_I2C_CLK_IN_T105 0x4000u
#define TUNDRO_I2C_CLK_OUT_T105 0x200u
#define TUNDRO_I2C_DATA_IN_T105 0x1000u
#define TUNDRO_I2C_DATA_OUT_T105 0x400u
#define TUNDRO_I2C_DATA_OE_N_T105 0x800u
#define TUNDRO_I2C_BB_EN_T105 0x100u
#define TUNDRO_I2C_CLK_OE_N_T105 0x2000u

// ---- the PCI configuration window of the register route ---------------------------------------------------
// Configuration dword 38 takes the register offset with the enable bit, dword 39 its data.
#define TUNDRO_PCI_CSR_WINDOW_ADDRESS_DWORD 38u
#define TUNDRO_PCI_CSR_WINDOW_DATA_DWORD 39u
#define TUNDRO_PCI_CSR_WINDOW_ENABLE 0x80000000u

// The NVM word the configuration-window check reads, and the pointer step it follows.
#define TUNDRO_NVM_PCIE_GENERAL_PTR 0x06u
#define TUNDRO_NVM_PCIE_CONFIG_WORD_OFFSET 2u

// ---- EEPROM control (the nvm_ctrl row)
// ---------------------------------------------------------------------
#define TUNDRO_EEC_SK 0x00000001u        // clock
#define TUNDRO_EEC_CS 0x00000002u        // chip select (set: deselected)
#define TUNDRO_EEC_DI 0x00000004u        // data to the EEPROM
#define TUNDRO_EEC_DO 0x00000008u        // data from the EEPROM
#define TUNDRO_EEC_REQ 0x00000040u       // access request
#define TUNDRO_EEC_GNT 0x00000080u       // access grant
#define TUNDRO_EEC_PRES 0x00000100u      // an EEPROM is present
#define TUNDRO_EEC_ADDR_SIZE 0x00000400u // 16 address bits (clear: 8)
#define TUNDRO_EEC_SIZE_SHIFT 11u
#define TUNDRO_EEC_SIZE_MASK 0x00007800u // the EEPROM holds 1 << (field + 6) words
#define TUNDRO_EEC_WORD_SIZE_BASE_SHIFT 6u
// The largest size field a 16-bit word count holds (32768 words); larger fields are taken as this one.
#define TUNDRO_EEC_SIZE_FIELD_MAX 9u

// SPI EEPROM opcodes and status.
#define TUNDRO_SPI_READ 0x03u
#define TUNDRO_SPI_WRITE 0x02u
#define TUNDRO_SPI_WREN 0x06u
#define TUNDRO_SPI_RDSR 0x05u
#define TUNDRO_SPI_A8 0x08u // the ninth address bit of an 8-bit-address part
#define TUNDRO_SPI_STATUS_BUSY 0x01u

// ---- software semaphore (the sw_semaphore row) and the resource register -------------------------------
#define TUNDRO_SWSM_SMBI 0x1u
#define TUNDRO_SWSM_SWESMBI 0x2u
#define TUNDRO_SWFW_FW_SHIFT 5u // the firmware bit of a resource sits five above its software bit
// Resource masks.
#define TUNDRO_SWFW_EEPROM 0x1u
#define TUNDRO_SWFW_PHY0 0x2u
#define TUNDRO_SWFW_PHY1 0x4u
#define TUNDRO_SWFW_MAC_CSR 0x8u
#define TUNDRO_SWFW_MNG 0x400u
#define TUNDRO_SWFW_IMAGE_UPDATE 0x200u // bit 9: an agent is writing an NVM image (t105 on)

// ---- receive address entry 0 ------------------------------------------------------------------------------
#define TUNDRO_RAL0 0x05400u
#define TUNDRO_RAH0 0x05404u

// ---- generic MAC registers
// -----------------------------------------------------------------------------------
#define TUNDRO_CTRL_GIO_DIS 0x00000004u       // master disable
#define TUNDRO_CTRL_LNK_RST 0x00000008u       // link reset
#define TUNDRO_STATUS_LAN_ID_MASK 0x0000000Cu // the function number
#define TUNDRO_STATUS_LAN_ID_SHIFT 2u
#define TUNDRO_STATUS_GIO 0x00080000u      // bit 19: master requests enabled
#define TUNDRO_CTRL_EXT_NS_DIS 0x00010000u // bit 16: no snoop disabled
#define TUNDRO_ESDP 0x00020u
#define TUNDRO_ESDP_SDP2 0x4u
#define TUNDRO_ESDP_SDP0 0x1u
#define TUNDRO_LEDCTL 0x00200u
#define TUNDRO_LED_MODE_MASK 0xFu
#define TUNDRO_LED_BLINK 0x80u
#define TUNDRO_LED_ON 0xEu
#define TUNDRO_LED_OFF 0xFu
#define TUNDRO_LED_LINK_ACTIVE 0x4u
#define TUNDRO_LED_SHIFT(i) (8u * (i))
#define TUNDRO_EICR 0x00800u
#define TUNDRO_EIMC 0x00888u
#define TUNDRO_RXCTRL 0x03000u
#define TUNDRO_RXCTRL_RXEN 0x1u
#define TUNDRO_HLREG0 0x04240u // MAC control
#define TUNDRO_HLREG0_LPBK 0x00008000u
#define TUNDRO_HLREG0_LINK_MODE_T106 0x00010000u // t106: the link mode the reset sets by device
#define TUNDRO_AUTOC 0x042A0u
#define TUNDRO_AUTOC_FLU 0x00000001u
#define TUNDRO_AUTOC_AN_RESTART 0x00001000u
#define TUNDRO_LINKS 0x042A4u
#define TUNDRO_LINKS_UP 0x40000000u
#define TUNDRO_LINKS_SPEED_SHIFT 28u
#define TUNDRO_LINKS_SPEED_MASK 0x30000000u
#define TUNDRO_LINKS_SPEED_NON_STD 0x08000000u
#define TUNDRO_MANC 0x05820u
#define TUNDRO_MANC_RCV_TCO_EN 0x00020000u
#define TUNDRO_PFDTXGSWC 0x08220u
#define TUNDRO_PFDTXGSWC_VT_LBEN 0x1u
#define TUNDRO_SECRXCTRL 0x08D00u
#define TUNDRO_SECRXCTRL_RX_DIS 0x2u
#define TUNDRO_SECRXSTAT 0x08D04u
#define TUNDRO_SECRXSTAT_RDY 0x1u
#define TUNDRO_GCR_EXT 0x11050u
#define TUNDRO_GCR_EXT_VT_MODE_MASK 0x3u
#define TUNDRO_GCR_EXT_BUFFERS_CLEAR 0x40000000u
#define TUNDRO_TXQC(n) (0x06028u + 0x40u * (n))
#define TUNDRO_TXQC_ENABLE 0x02000000u
#define TUNDRO_TXQC_SWFLSH 0x04000000u
#define TUNDRO_RXQC(n) ((n) < 64 ? 0x01028u + 0x40u * (n) : 0x0D028u + 0x40u * ((n)-64))
#define TUNDRO_RXQC_ENABLE 0x02000000u
#define TUNDRO_RXQC_SWFLSH 0x04000000u
#define TUNDRO_TXWB(n) (0x0600Cu + 0x40u * (n))
#define TUNDRO_TXWB_RO 0x00000800u
#define TUNDRO_RXWB(n)                                                                                       \
    ((n) < 16 ? 0x02200u + 4u * (n) : (n) < 64 ? 0x0100Cu + 0x40u * (n) : 0x0D00Cu + 0x40u * ((n)-64))
#define TUNDRO_RXWB_RO 0x0000A000u
#define TUNDRO_TXQSEL 0x04904u
#define TUNDRO_TXRATE 0x04984u
#define TUNDRO_RXPB(i) (0x03C00u + 4u * (i))
#define TUNDRO_TXPB(i) (0x0CC00u + 4u * (i))
#define TUNDRO_TXPBT(i) (0x04950u + 4u * (i))
#define TUNDRO_PB_COUNT 8u
#define TUNDRO_TXPB_TOTAL 0x28000u
#define TUNDRO_FUNC_CTRL_SWAP 0x40000000u
#define TUNDRO_FUNC_CTRL_MNG 0x20000000u
#define TUNDRO_FWSM_MNG_PRESENT 0x4u
#define TUNDRO_FWSM_MODE_MASK 0xEu
#define TUNDRO_FWSM_MODE_PT 0x4u // bits 3:1 = 2

// PCI configuration words.
#define TUNDRO_PCI_MSIX_CTRL_T101 0x62u
#define TUNDRO_PCI_MSIX_CTRL 0x72u
#define TUNDRO_PCI_MSIX_COUNT_MASK 0x7FFu
#define TUNDRO_PCI_DEVICE_STATUS 0xAAu
#define TUNDRO_PCI_DEVICE_STATUS_TRANSACTION_PENDING 0x20u
#define TUNDRO_PCI_LINK_STATUS 0xB2u
#define TUNDRO_PCI_LINK_WIDTH_MASK 0x3F0u
#define TUNDRO_PCI_LINK_SPEED_MASK 0xFu
#define TUNDRO_PCI_DEVICE_CONTROL2 0xC8u
#define TUNDRO_PCI_COMPLETION_TIMEOUT_MASK 0xFu

// NVM identity words.
#define TUNDRO_NVM_FCOE_PTR 0x17u
#define TUNDRO_NVM_ALT_SAN_MAC_PTR 0x27u
#define TUNDRO_NVM_SAN_MAC_PTR 0x28u
#define TUNDRO_NVM_DEVICE_CAPS 0x2Cu
#define TUNDRO_NVM_DEVICE_CAPS_NO_SFP_PRESENCE 0x80u
#define TUNDRO_NVM_FCOE_FLAGS 0x33u
#define TUNDRO_NVM_FCOE_FLAGS_ENABLED 0x20u
#define TUNDRO_NVM_INSTANCE_ID_WORD 0x45u
#define TUNDRO_NVM_WWNN_OFFSET 7u
#define TUNDRO_NVM_WWPN_OFFSET 8u

// ---- the firmware host interface (t102 on) ---------------------------------------------------------------
// The command record goes to dword i of the window at + 4 i and the reply comes back over it.
#define TUNDRO_HI_WINDOW 0x15800u
#define TUNDRO_HI_MAX_BLOCK_BYTES 1792u
#define TUNDRO_HICR 0x15F00u
#define TUNDRO_HICR_EN 0x1u // the host interface is enabled
#define TUNDRO_HICR_C 0x2u  // a command is pending: set by the host, cleared by the firmware when done
#define TUNDRO_HICR_SV 0x4u // the status of the last command is valid
#define TUNDRO_HI_EXT 0x15F0Cu
#define TUNDRO_HI_EXT_BIT9 0x200u // set before every command
#define TUNDRO_FW_APPLY_COUNTER 0x15F40u // counts up when the firmware has applied a firmware update

// ---- MDIO master and the PHY registers it reaches ------------------------------------------------------
#define TUNDRO_MSCA 0x0425Cu  // MDI command
#define TUNDRO_MSRWD 0x04260u // MDI data: 15:0 to write, 31:16 read
#define TUNDRO_MMNGC 0x042D0u // management control
#define TUNDRO_MMNGC_MNG_VETO 0x1u
#define TUNDRO_MSCA_DEV_SHIFT 16u
#define TUNDRO_MSCA_PHY_ADDR_SHIFT 21u
#define TUNDRO_MSCA_ADDR_CYCLE 0x00000000u
#define TUNDRO_MSCA_WRITE 0x04000000u
#define TUNDRO_MSCA_READ 0x0C000000u
#define TUNDRO_MSCA_MDI_COMMAND 0x40000000u // busy
#define TUNDRO_MSCA_REG_MAX 0xFFFFu        // bits 15:0
#define TUNDRO_MSCA_DEV_MAX 0x1Fu          // bits 20:16
#define TUNDRO_MSCA_PHY_ADDR_MAX 0x1Fu     // bits 25:21
// PHY devices (MMD numbers) and registers
#define TUNDRO_MDIO_MMD_PMA_PMD 1u
#define TUNDRO_MDIO_MMD_PHY_XS 4u
#define TUNDRO_MDIO_MMD_AUTO_NEG 7u
#define TUNDRO_MDIO_MMD_VENDOR 30u
#define TUNDRO_MDIO_PHY_ID_HIGH 2u
#define TUNDRO_MDIO_PHY_ID_LOW 3u
#define TUNDRO_MDIO_PHY_SPEED_ABILITY 4u
#define TUNDRO_MDIO_PHY_SPEED_10G 0x0001u
#define TUNDRO_MDIO_PHY_SPEED_1G 0x0010u
#define TUNDRO_MDIO_PHY_SPEED_100M 0x0020u
#define TUNDRO_MDIO_PHY_EXT_ABILITY 11u
#define TUNDRO_MDIO_PHY_10GBASET_ABILITY 0x0004u
#define TUNDRO_MDIO_PHY_1000BASET_ABILITY 0x0020u
#define TUNDRO_TN_LASI_STATUS 0x9005u
#define TUNDRO_TN_LASI_OVERTEMP 0x0008u
#define TUNDRO_T110_GLOBAL_STATUS 0xCC02u
#define TUNDRO_T110_RESET_DONE_MASK 0x0003u
#define TUNDRO_MDIO_PHY_XS_CONTROL 0u
#define TUNDRO_MDIO_PHY_XS_RESET 0x8000u
// PMA/PMD control 1 (device 1): bit 11 puts the PMA into low power, which stops the PHY's loops.
#define TUNDRO_MDIO_PMA_PMD_CONTROL 0u
#define TUNDRO_MDIO_PMA_PMD_LOW_POWER 0x0800u
#define TUNDRO_MDIO_AUTO_NEG_CONTROL 0u
#define TUNDRO_MDIO_AUTO_NEG_RESTART 0x0200u
#define TUNDRO_MDIO_AUTO_NEG_ADVERTISE 0x10u
#define TUNDRO_MDIO_AUTO_NEG_100M_ADV 0x0100u
#define TUNDRO_MDIO_AUTO_NEG_ADV_7_8 0x0180u
#define TUNDRO_MII_AUTONEG_XNP_TX 0x17u
#define TUNDRO_MII_1GBASE_T_ADVERTISE_XNP 0x4000u
#define TUNDRO_MII_10GBASE_T_AUTONEG_CTRL 0x20u
#define TUNDRO_MII_10GBASE_T_ADVERTISE 0x1000u
#define TUNDRO_MII_AUTONEG_VENDOR_PROVISION 0xC400u
#define TUNDRO_MII_1GBASE_T_ADVERTISE 0x8000u
#define TUNDRO_MII_5GBASE_T_ADVERTISE 0x0800u
#define TUNDRO_MII_2_5GBASE_T_ADVERTISE 0x0400u
#define TUNDRO_MDIO_GLOBAL_CONTROL 0u
#define TUNDRO_MDIO_PHY_SET_LOW_POWER 0x0800u
#define TUNDRO_TN_LINK_STATUS 1u
#define TUNDRO_TN_LINK_UP 0x0008u
#define TUNDRO_TN_LINK_1G 0x0010u
#define TUNDRO_TN_FW_REV 0x0Bu
#define TUNDRO_PHY_FW_REV 0x20u
// NVM word that points at the module init-sequence list
#define TUNDRO_NVM_PHY_INIT_OFFSET_NL 0x2Bu

// ---- external PHYs: ownership, thermal state, firmware status, the t102 thermal sensor -------------------
#define TUNDRO_STATUS_OVERTEMP 0x00100000u      // bit 20: the MAC reports over-temperature
#define TUNDRO_FW_STATUS_OVERTEMP_SENSE 0x0001u // firmware status: the over-temperature bit is meaningful
#define TUNDRO_FW_STATUS_VALID 0x8000u          // firmware status: the firmware image is valid
#define TUNDRO_SWFW_PHY_TOKEN 0x40000000u       // taken with the PHY's own bit for the external PHY's NVR
#define TUNDRO_MDIO_NVR_DEV_TYPE 0x1Eu          // the external copper PHY's vendor device
#define TUNDRO_MDIO_T106T_ALARMS 0xCC00u        // its alarm register
#define TUNDRO_MDIO_T106T_OVERTEMP 0x4000u      // bit 14: over-temperature alarm
#define TUNDRO_NVM_FW_PTR 0x0Fu                 // NVM word: the firmware module's place in 4 KB units
#define TUNDRO_NVM_FW_PTR_MASK 0x7FFFu
#define TUNDRO_OCFAB_TARGET_MAX 7u
#define TUNDRO_OCFAB_REGISTER_MAX 0xFFFFu
// The external thermal sensor (ETS) of t102 boards: its EEPROM section and the chip on I2C.
#define TUNDRO_ETS_CFG 0x26u // NVM word: pointer to the ETS section
#define TUNDRO_ETS_LTHRES_DELTA_MASK 0x07C0u
#define TUNDRO_ETS_LTHRES_DELTA_SHIFT 6u
#define TUNDRO_ETS_TYPE_MASK 0x0038u
#define TUNDRO_ETS_NUM_SENSORS_MASK 0x0007u
#define TUNDRO_ETS_DATA_LOC_MASK 0x3C00u
#define TUNDRO_ETS_DATA_LOC_SHIFT 10u
#define TUNDRO_ETS_DATA_INDEX_MASK 0x0300u
#define TUNDRO_ETS_DATA_INDEX_SHIFT 8u
#define TUNDRO_ETS_DATA_HTHRESH_MASK 0x00FFu
#define TUNDRO_ETS_MAX_SENSOR_WORDS 7u
#define TUNDRO_ETS_I2C_ADDRESS 0xF8u
#define TUNDRO_MAX_SENSORS 3u
#define TUNDRO_STATUS_LAN_ID_1 0x00000004u // bit 2: the second function of the device
// ---- third generation (t104) on: shadow RAM, flash update, register semaphore, thermal sensor ---------
#define TUNDRO_EEC_FLUP 0x00800000u        // bit 23: copy the shadow RAM into flash
#define TUNDRO_EEC_SEC1VAL 0x02000000u     // bit 25: the second flash bank is the valid one
#define TUNDRO_EEC_FLUDONE 0x04000000u     // bit 26: the flash update is done
#define TUNDRO_SWFW_REGSMP 0x80000000u     // SW_FW_SYNC bit 31: the register semaphore (set on read)
#define TUNDRO_SWFW_SW_MASK 0x1C0Fu        // every software resource bit
#define TUNDRO_SWFW_HW_NVM 0x10u           // the hardware's hold on the NVM
#define TUNDRO_SWFW_I2C_MASK 0x1800u       // the two I2C resources
#define TUNDRO_SWFW_STALE_SW_CLEAR 0x040Fu // software bits cleared when another agent left them
#define TUNDRO_CTRL_RST 0x04000000u        // bit 26: device reset
#define TUNDRO_MACC 0x04330u
#define TUNDRO_MACC_FLU_BLINK 0x00070001u // forced link up for an LED that blinks without link
#define TUNDRO_RXPBSIZE_T104 0x00060000u  // receive packet buffer 0 after a reset
#define TUNDRO_FWSM_TS_ENABLED 0x1u       // the firmware lets the thermal sensor be read
// The copper PHY's thermal registers (device 30): temperature, caution and maximum thresholds.
#define TUNDRO_PHY_TEMP 0xC820u
#define TUNDRO_PHY_TEMP_CAUTION 0xC421u
#define TUNDRO_PHY_TEMP_MAX 0xC423u
// The PMA/PMD extended ability register (device 1) and its twisted-pair bits.
#define TUNDRO_MDIO_PHY_100BASETX_ABILITY 0x0080u

// ---- fourth generation (t105 on): DMA coalescing, EEE, pruning, anti-spoofing, MDD, side band ------------
#define TUNDRO_DMACR 0x02400u
#define TUNDRO_DMACR_ENABLE 0x80000000u
#define TUNDRO_DMACR_CONFIGURED 0x10000000u
#define TUNDRO_DMACR_TC_MASK 0x00FF0000u
#define TUNDRO_DMACR_TC_SHIFT 16u
#define TUNDRO_DMACR_WATCHDOG_MASK 0x0000FFFFu
#define TUNDRO_DMCTH(i) (0x03300u + 4u * (i))
#define TUNDRO_DMCTH_MASK 0x1FFu
#define TUNDRO_RXPB_SIZE_MASK 0x000FFC00u
#define TUNDRO_RXPB_SIZE_SHIFT 10u
#define TUNDRO_MAXFRS 0x04268u // bits 31:16 the largest frame
#define TUNDRO_EEE_CTRL 0x043A0u
#define TUNDRO_EEE_ENABLE 0x00030000u
#define TUNDRO_PFFLPL 0x050B0u // source-address pruning, pools 0-31
#define TUNDRO_PFFLPH 0x050B4u // pools 32-63
#define TUNDRO_ETH_ANTISPOOF(n) (0x08200u + 4u * (n))
#define TUNDRO_ETH_ANTISPOOF_SHIFT 16u
#define TUNDRO_ETH_ANTISPOOF_FUNCTIONS 64u // eight registers of eight functions
#define TUNDRO_MDD_ENABLE_TX 0x04A80u
#define TUNDRO_MDD_ENABLE_TX_BITS 0x00000060u
#define TUNDRO_MDD_ENABLE_RX 0x02F00u
#define TUNDRO_MDD_ENABLE_RX_BITS 0x30000000u
#define TUNDRO_MRQC 0x05818u
#define TUNDRO_MRQC_MODE_MASK 0xFu
#define TUNDRO_MDD_REPORT_TX(i) (0x08130u + 4u * (i))
#define TUNDRO_MDD_REPORT_RX(i) (0x02FB0u + 4u * (i))
#define TUNDRO_MDD_REPORT_QUEUES 128u // four report registers of 32 queues
#define TUNDRO_OCFAB_CTRL 0x11144u
#define TUNDRO_OCFAB_CTRL_BUSY 0x80000000u
#define TUNDRO_OCFAB_CTRL_ADDR_MASK 0x0FFFFFFFu
#define TUNDRO_OCFAB_CTRL_TYPE_SHIFT 28u
#define TUNDRO_OCFAB_CTRL_TYPE_MASK 0xFu // the target type, bits 31:28 on write
#define TUNDRO_OCFAB_CTRL_ERROR 0x000C0000u
#define TUNDRO_OCFAB_CTRL_ERROR_CODE_SHIFT 20u
#define TUNDRO_OCFAB_DATA 0x11148u
// The internal backplane link-control word of each port (side band, target 0): bits 26 and 24 EEE.
#define TUNDRO_OCFAB_LINK_CTRL_P0 0x420Cu
#define TUNDRO_OCFAB_LINK_CTRL_P1 0x820Cu
#define TUNDRO_OCFAB_LINK_CTRL_EEE 0x05000000u
#define TUNDRO_OCFAB_LINK_CTRL_NO_EEE 0x00008000u
// The copper PHY's EEE advertisement (device 7): 10GBASE-T and 1000BASE-T.
#define TUNDRO_PHY_EEE_ADVERTISE 0x003Cu
#define TUNDRO_PHY_EEE_ADVERTISE_BITS 0x000Cu
// ---- module bus, SDP pins and analog port ---------------------------------------------------------------
// The shared module bus of a t102 board: SDP0 (TUNDRO_ESDP_SDP0) requests it, SDP1 reads the grant.
#define TUNDRO_ESDP_SDP1 0x2u
// Device capabilities word (TUNDRO_NVM_DEVICE_CAPS) bit 0: the board takes any pluggable module.
#define TUNDRO_NVM_DEVICE_CAPS_ALLOW_ANY_SFP 0x1u
// ---- NVM size word and the EEPROM trial detection --------------------------------------------------------
// Word 0 of an SPI EEPROM keeps the size code in bits 11:8: the EEPROM holds 1 << (code + 6) words.
#define TUNDRO_NVM_SIZE_WORD 0x00u
#define TUNDRO_NVM_SIZE_CODE_MASK 0x0F00u
#define TUNDRO_NVM_SIZE_CODE_SHIFT 8u
#define TUNDRO_NVM_SIZE_CODE_BASE_SHIFT 6u
// The SPI addressing modes the detection tries, the size each implies and the pattern it writes into
// the mode's last word.
#define TUNDRO_SPI_ADDRESS_BITS_16 16u
#define TUNDRO_SPI_ADDRESS_BITS_8 8u
#define TUNDRO_SPI_WORDS_16BIT 0x8000u
#define TUNDRO_SPI_WORDS_8BIT 256u
#define TUNDRO_EEPROM_TRIAL_PATTERN 0xA5A5u
// ---- firmware (manageability) module checksums ------------------------------------------------------------
// The firmware module's pointer (TUNDRO_NVM_FW_PTR): bit 15 set counts 4 KB units (0x800 words), clear
// counts words.
#define TUNDRO_NVM_FW_PTR_UNITS 0x8000u
#define TUNDRO_NVM_FW_UNIT_WORDS 0x800u
// A t104 combination image: two shadow-RAM banks of 0x800 words at words 0 and 0x800; a bank is valid
// when bits 7:6 of its word 0 are 01. Bits 10:8 of the bank's word 0 equal to 4 make the firmware
// region 0x10000 words long, else 0x20000.
#define TUNDRO_T104_BANK_WORDS 0x800u
#define TUNDRO_T104_BANK_VALID_MASK 0x00C0u
#define TUNDRO_T104_BANK_VALID 0x0040u
#define TUNDRO_T104_FW_REGION_CODE_MASK 0x0700u
#define TUNDRO_T104_FW_REGION_CODE_SMALL 0x0400u
#define TUNDRO_T104_FW_REGION_SMALL_WORDS 0x10000u
#define TUNDRO_T104_FW_REGION_LARGE_WORDS 0x20000u
// The t104's sub-module that can sit beyond the shadow RAM (its pointer's offset in the module).
#define TUNDRO_FW_SUBMODULE_T104_BANKED 6u

// ---- receive filters: address entries, pools, multicast and unicast tables, VLAN filters ---------------
// Receive-address entry n: the low register holds address bytes 0-3 (byte 0 lowest); the high one bytes
// 4-5 in bits 15:0 and the valid bit. Entries 0-15 lie at 0x5400, the rest in a second bank at 0xA200
// (entry 16 at 0xA280).
#define TUNDRO_RAL(n) ((n) < 16u ? 0x05400u + 8u * (n) : 0x0A200u + 8u * (n))
#define TUNDRO_RAH(n) (TUNDRO_RAL(n) + 4u)
#define TUNDRO_RAH_AV 0x80000000u                // the entry is valid
#define TUNDRO_RAH_KEEP 0x7FFF0000u              // bits a write of the address leaves as they were read
#define TUNDRO_MPSAR_LO(n) (0x0A600u + 8u * (n)) // pools 0-31 of entry n
#define TUNDRO_MPSAR_HI(n) (0x0A604u + 8u * (n)) // pools 32-63 of entry n
#define TUNDRO_FCTRL 0x05080u                    // filter control
#define TUNDRO_FCTRL_UPE 0x00000200u             // unicast promiscuous
#define TUNDRO_MCSTCTRL 0x05090u                 // multicast control: bits 1:0 the hash's filter type
#define TUNDRO_MCSTCTRL_MFE 0x4u                 // multicast filter enable
#define TUNDRO_MTA(i) (0x05200u + 4u * (i))
#define TUNDRO_VT_CTL 0x051B0u // virtualisation control
#define TUNDRO_VT_CTL_VT_ENABLE 0x1u
#define TUNDRO_VFTA(i) (0x0A000u + 4u * (i)) // VLAN v: word v / 32, bit v % 32
#define TUNDRO_VLVF(i) (0x0F100u + 4u * (i)) // VLAN pool filter slot i: VLAN id in bits 11:0
#define TUNDRO_VLVF_VIEN 0x80000000u         // the slot is in use
#define TUNDRO_VLVF_ENTRIES 64u
#define TUNDRO_VLVFB(i) (0x0F200u + 4u * (i)) // pool words of slot i / 2: pools 0-31, then 32-63
#define TUNDRO_UTA(i) (0x0F400u + 4u * (i))
#define TUNDRO_UTA_SIZE 128u
// Anti-spoofing (TUNDRO_ETH_ANTISPOOF(vf / 8)): MAC in bit vf % 8, VLAN eight above it.
#define TUNDRO_SPOOF_VLAN_SHIFT 8u

// ---- NVM identity: LAN-function swap, addresses, version words, ZIzare id -------------------------------
// Word TUNDRO_NVM_PCIE_GENERAL_PTR (P6) points to a block whose word + 5 holds the swap bit and port
// flags up to the t104 and which holds the alternate address after it; from the t105 word 1 has the swap.
#define TUNDRO_NVM_SWAP_WORD_T105 0x01u
#define TUNDRO_NVM_P6_SWAP_OFFSET 5u
#define TUNDRO_NVM_SWAP_BIT_T101 0x0400u     // in word P6 + 5
#define TUNDRO_NVM_SWAP_BIT_T102 0x0008u     // in word P6 + 5 (t102, t104)
#define TUNDRO_NVM_SWAP_BIT_T105 0x8000u     // in word 1
#define TUNDRO_NVM_P6_PORT_FLAG_T101 0x0001u // word P6 + 5 of the t101_3 and t101_4 boards
#define TUNDRO_NVM_ALT_MAC_OFFSET_T102 0x11u // the alternate address at P6 + 0x11 (t102, t104)
#define TUNDRO_NVM_ALT_MAC_OFFSET_T105 0x04u // and at P6 + 4 (t105)
// The LAN core blocks of ports 0 and 1: the station address in words +1 to +3.
#define TUNDRO_NVM_LAN_CORE_0_PTR 0x09u
#define TUNDRO_NVM_LAN_CORE_1_PTR 0x0Au
// t104 on: bits 15:12 major; on the t104 bits 11:4 minor and 3:0 sub, from the t105 bits 7:0 minor.
#define TUNDRO_NVM_VERSION_WORD 0x18u
#define TUNDRO_NVM_VERSION_0 0x29u // the version words before the t104
#define TUNDRO_NVM_VERSION_1 0x2Au
#define TUNDRO_NVM_ZIZARE_LOW 0x2Du
#define TUNDRO_NVM_ZIZARE_HIGH 0x2Eu
#define TUNDRO_NVM_ZIZARE_HIGH_FIRST 0x8000u // word 0x2E bit 15: word 0x2D is the low half
#define TUNDRO_NVM_SAN_BLOCK_PTR 0x37u       // three words per port, port 0 first
// The block at word TUNDRO_NVM_ALT_SAN_MAC_PTR keeps a copy of the SAN address: function 0 at +1, 1 at +4.
#define TUNDRO_NVM_SAN_COPY_OFFSET_0 1u
#define TUNDRO_NVM_SAN_COPY_OFFSET_1 4u

// ---- flow control (pause frames) ------------------------------------------------------------------------
// The MAC's flow-control register (t102 on): bit 1 discards received pause frames, bit 3 honours them;
// bits 11:2 are rebuilt on every set-up.
#define TUNDRO_MFLCN 0x04294u
#define TUNDRO_MFLCN_DPF 0x00000002u
#define TUNDRO_MFLCN_RFCE 0x00000008u
#define TUNDRO_MFLCN_RPFCE_MASK 0x00000FFCu
// Transmit flow-control configuration: bit 3 sends 802.3x pause frames, bit 4 priority pause.
#define TUNDRO_FCCFG 0x03D00u
#define TUNDRO_FCCFG_TFCE_802_3X 0x00000008u
#define TUNDRO_FCCFG_TFCE_MASK 0x00000018u
// Per traffic class receive thresholds: XON (low) and XOFF (high), KB in bits 19:10, bit 31 enables.
#define TUNDRO_FC_CLASSES 8u
#define TUNDRO_FCRTL(i) (0x03220u + 4u * (i))
#define TUNDRO_FCRTH(i) (0x03260u + 4u * (i))
#define TUNDRO_FCRTL_XONE 0x80000000u
#define TUNDRO_FCRTH_FCEN 0x80000000u
#define TUNDRO_FC_WATER_SHIFT 10u
#define TUNDRO_FC_WATER_MAX 0x3FFu // the largest mark (KB) bits 19:10 hold
// The headroom a class keeps below its buffer size when its XOFF threshold is not in use.
#define TUNDRO_FC_HEADROOM 0x6000u
// Pause times (two 16-bit times each, classes 2i and 2i + 1) and the refresh threshold.
#define TUNDRO_FC_PAUSE_REGS 4u
#define TUNDRO_FCTTV(i) (0x03200u + 4u * (i))
#define TUNDRO_FCRTV 0x032A0u
#define TUNDRO_FC_PAUSE_BOTH_HALVES 0x00010001u
// The 1G PCS: link control (bit 18 auto-negotiation timeout), status (bit 16 complete, 18 timed out), the
// local advertisement and the partner's ability (bit 7 symmetric, bit 8 asymmetric pause).
#define TUNDRO_PCS1GLCTL 0x04208u
#define TUNDRO_PCS1GLCTL_AN_TIMEOUT_EN 0x00040000u
#define TUNDRO_PCS1GLSTA 0x0420Cu
#define TUNDRO_PCS1GLSTA_AN_COMPLETE 0x00010000u
#define TUNDRO_PCS1GLSTA_AN_TIMEOUT 0x00040000u
#define TUNDRO_PCS1GANA 0x04218u
#define TUNDRO_PCS1GANLP 0x0421Cu
#define TUNDRO_PCS1GANA_SYM_PAUSE 0x00000080u
#define TUNDRO_PCS1GANA_ASM_PAUSE 0x00000100u
// Backplane auto-negotiation: the pause bits of AUTOC, LINKS bit 31 (negotiation complete), link status 2
// bit 6 (the partner negotiates; t102) and the partner's ability word.
#define TUNDRO_AUTOC_SYM_PAUSE 0x10000000u
#define TUNDRO_AUTOC_ASM_PAUSE 0x20000000u
#define TUNDRO_LINKS_KX_AN_COMP 0x80000000u
#define TUNDRO_LINKS2 0x04324u
#define TUNDRO_LINKS2_AN_SUPPORTED 0x00000040u
#define TUNDRO_ANLP1 0x042B0u
#define TUNDRO_ANLP1_SYM_PAUSE 0x00000400u
#define TUNDRO_ANLP1_ASM_PAUSE 0x00000800u
// The copper PHY's advertisement and partner ability (device 7): bit 10 symmetric, bit 11 asymmetric.
#define TUNDRO_MDIO_AUTO_NEG_LP 0x13u
#define TUNDRO_TAF_SYM_PAUSE 0x0400u
#define TUNDRO_TAF_ASM_PAUSE 0x0800u

// ---- the first generation (t101) -------------------------------------------------------------------------
// Flow control in the filter control register: bit 15 honours received pause frames, bit 14 passes MAC
// control frames, bit 13 discards pause frames (TUNDRO_FCTRL).
#define TUNDRO_FCTRL_RFCE_T101 0x00008000u
#define TUNDRO_FCTRL_PMCF_T101 0x00004000u
#define TUNDRO_FCTRL_DPF_T101 0x00002000u
// The receive thresholds of class i sit eight bytes apart.
#define TUNDRO_FCRTL_T101(i) (0x03220u + 8u * (i))
#define TUNDRO_FCRTH_T101(i) (0x03260u + 8u * (i))
// The analog port: bits 15:8 the register, 7:0 the data, bit 16 reads.
#define TUNDRO_ANALOG_CTRL_T101 0x04800u
#define TUNDRO_ANALOG_ADDR_SHIFT 8u
#define TUNDRO_ANALOG_READ 0x00010000u
#define TUNDRO_ANALOG_DATA_MASK 0xFFu
#define TUNDRO_ANALOG_REG_MAX 0xFFu // the register field of both analog ports
// Analog transmit power-up: register 0x24 bit 4 powers the transmitter down, registers 0x0B-0x0D bits 7:4.
#define TUNDRO_ANALOG_TX_PD_T101 0x24u
#define TUNDRO_ANALOG_TX_PD_BIT 0x10u
#define TUNDRO_ANALOG_TX_LANE_FIRST_T101 0x0Bu
#define TUNDRO_ANALOG_TX_LANE_LAST_T101 0x0Du
#define TUNDRO_ANALOG_TX_LANE_PD 0xF0u
// Per-queue transmit control (the receive one is TUNDRO_RXWB(n) for n < 16): bit 11 relaxed ordering.
#define TUNDRO_T101_RO_QUEUES 16u
#define TUNDRO_TXWB_T101(n) (0x07200u + 4u * (n))
// Bits 6, 9, 18 and 21 of this register are cleared after every reset.
#define TUNDRO_RESET_FIXUP_T101 0x110B0u
#define TUNDRO_RESET_FIXUP_T101_MASK 0x00240240u
// PCIe control: bits 15:12 the completion timeout (0: the default), bit 16 resend, bit 18: the timeout is
// set in configuration space instead.
#define TUNDRO_GCR_T101 0x11000u
#define TUNDRO_GCR_CMPL_TMOUT_MASK 0x0000F000u
#define TUNDRO_GCR_CMPL_TMOUT_10MS 0x00001000u
#define TUNDRO_GCR_CMPL_TMOUT_RESEND 0x00010000u
#define TUNDRO_GCR_CAP_VER2 0x00040000u
#define TUNDRO_PCI_COMPLETION_TIMEOUT_16_55MS 0x5u
// Receive-address pool bits (bits 21:18 of an entry's high word, TUNDRO_RAH(n)).
#define TUNDRO_RAH_VIND_T101_MASK 0x003C0000u
#define TUNDRO_RAH_VIND_T101_SHIFT 18u
// The four VLAN pool tables beside the VLAN filter words TUNDRO_VFTA(n) (eight 4-bit pool fields per word).
#define TUNDRO_VFTAVIND_T101(t, n) (0x0A200u + 512u * (t) + 4u * (n))
#define TUNDRO_VFTAVIND_TABLES_T101 4u
#define TUNDRO_VFTA_MAX_VLAN 4095u
// Packet buffers: receive 0x3C00 + 4n (TUNDRO_RXPB) and transmit 0xCC00 + 4n (TUNDRO_TXPB) sizes.
#define TUNDRO_RXPB_EQUAL_T101 0x10000u
#define TUNDRO_RXPB_LARGE_T101 0x14000u
#define TUNDRO_RXPB_SMALL_T101 0x0C000u
#define TUNDRO_TXPB_T101 0x0A000u
// Link modes of AUTOC bits 15:13 and the backplane speeds it offers (bits 31 10G, 30 1G), and the
// t101's LINKS speed bit (set: 10 Gb/s).
// ---- the t102 link pipeline, reset and start ------------------------------------------------------------
// Autoneg control (TUNDRO_AUTOC): the link mode select (LMS) and what each mode offers.
#define TUNDRO_AUTOC_LMS_MASK 0x0000E000u
#define TUNDRO_AUTOC_LMS_1G_LINK_NO_AN 0x00000000u
#define TUNDRO_AUTOC_LMS_10G_LINK_NO_AN 0x00002000u
#define TUNDRO_AUTOC_LMS_1G_AN 0x00004000u
#define TUNDRO_AUTOC_LMS_KX4_AN 0x00008000u
#define TUNDRO_AUTOC_LMS_KX4_AN_1G_AN 0x0000C000u
#define TUNDRO_AUTOC_KX4_SUPP 0x80000000u
#define TUNDRO_AUTOC_KX_SUPP 0x40000000u
#define TUNDRO_AUTOC_1G_PMA_PMD 0x00000200u
#define TUNDRO_AUTOC_10G_PMA_PMD_MASK 0x00000180u
#define TUNDRO_AUTOC_10G_CX4 0x00000100u
#define TUNDRO_AUTOC_10G_KX4 0x00000080u
#define TUNDRO_LINKS_10G_T101 0x20000000u
// The `nl` PHY (device 1): the module read it runs for us (command, status, data), its latched link
// status and its fault register.
#define TUNDRO_NL_I2C_CMD 0xC30Au
#define TUNDRO_NL_I2C_CMD_READ 0x0100u
#define TUNDRO_NL_I2C_STAT 0xC30Cu
#define TUNDRO_NL_I2C_STAT_MASK 0x0003u
#define TUNDRO_NL_I2C_STAT_BUSY 0x0003u
#define TUNDRO_NL_I2C_STAT_PASS 0x0001u
#define TUNDRO_NL_I2C_DATA 0xC30Bu
#define TUNDRO_NL_LINK_STATUS 0xC79Fu
#define TUNDRO_NL_FAULT 0xC00Cu
#define TUNDRO_NL_BIT0 0x0001u
// The `tn` copper PHY's auto-negotiation status (7, 1): bit 2 link, bit 5 negotiation complete.
#define TUNDRO_MDIO_AUTO_NEG_STATUS 1u
#define TUNDRO_MDIO_AUTO_NEG_LINK_READY 0x0024u
// ---- NVM words of the protected configuration blocks, the version record and image writes -------------
// A 0x1000 block counts only when its first word is this marker.
#define TUNDRO_NVM_BLOCK_MARKER 0x4C56u
// Categories whose stored length the block walk derives (length 0 in a table row).
#define TUNDRO_BLOCK_CATEGORY_SECTION 0x200u  // word P holds the length less one
#define TUNDRO_BLOCK_CATEGORY_BYTES 0x80u     // word P + 1 holds the length in bytes
#define TUNDRO_BLOCK_CATEGORY_SECTORS 0x1000u // word P + 1 holds the length in 512-word units, marker first
#define TUNDRO_NVM_POINTER_ABSENT 0xFFFFu
// Version words: the section behind the FCoE pointer (TUNDRO_NVM_FCOE_PTR) keeps two at + 0x83 and + 0x84.
#define TUNDRO_NVM_SECTION_17_WORD_A 0x83u
#define TUNDRO_NVM_SECTION_17_WORD_B 0x84u
#define TUNDRO_NVM_VERSION_SECTION_1B 0x1Bu
#define TUNDRO_NVM_SECTION_1B_KIND 3u
// Words an image write carries over from the device.
#define TUNDRO_NVM_SAN_MAC_BLOCK_WORDS 6u
#define TUNDRO_NVM_DEVICE_BLOCK_WORDS 6u // the block word 0x28 points to
#define TUNDRO_NVM_WORD_04 0x04u
#define TUNDRO_NVM_WORD_05 0x05u
#define TUNDRO_NVM_WORD_3E 0x3Eu
#define TUNDRO_NVM_FIRMWARE_MODULE_PTR 0x3Au // module 20
#define TUNDRO_NVM_FPA_MODULE_PTR 0x40u      // module 29
#define TUNDRO_NVM_SIZE_FIELD_FLASH 0x0700u  // word 0 bits 10:8 on flash-backed NVMs

// ---- t106: internal PHY (side band, target 0), management interface word, SFP+ retimer -------------------
// Internal-PHY registers of port 0; port 1's sit TUNDRO_IPHY_PORT_STRIDE above. The link control word is
// TUNDRO_OCFAB_LINK_CTRL_P0.
#define TUNDRO_IPHY_PORT_STRIDE 0x4000u
#define TUNDRO_IPHY_TARGET 0u
#define TUNDRO_IPHY_LINK_CTRL_RESTART_AN 0x80000000u
#define TUNDRO_IPHY_LINK_CTRL_AN_ENABLE 0x20000000u
#define TUNDRO_IPHY_LINK_CTRL_AN_10G 0x00040000u // advertise 10 Gb/s
#define TUNDRO_IPHY_LINK_CTRL_AN_1G 0x00010000u  // advertise 1 Gb/s
#define TUNDRO_IPHY_LINK_CTRL_SGMII 0x00003000u  // serial 1 Gb/s mode (bits 13, 12)
#define TUNDRO_IPHY_LINK_CTRL_SPEED_MASK 0x00000700u
#define TUNDRO_IPHY_LINK_CTRL_SPEED_1G 0x00000200u  // forced speed code 2
#define TUNDRO_IPHY_LINK_CTRL_SPEED_10G 0x00000400u // forced speed code 4
#define TUNDRO_IPHY_LINK_STATUS 0x4200u
#define TUNDRO_IPHY_LINK_STATUS_AN_COMPLETE 0x10000000u
#define TUNDRO_IPHY_AN_ADV 0x422Cu
#define TUNDRO_IPHY_AN_ADV_SYM_PAUSE 0x10000000u
#define TUNDRO_IPHY_AN_ADV_ASM_PAUSE 0x20000000u
#define TUNDRO_IPHY_LP_ABILITY 0x436Cu
#define TUNDRO_IPHY_LP_SYM_PAUSE 0x00000400u
#define TUNDRO_IPHY_LP_ASM_PAUSE 0x00000800u
#define TUNDRO_IPHY_SGMII_CTRL 0x42A0u
#define TUNDRO_IPHY_SGMII_CTRL_MODE 0x00081000u // bits 19 and 12
#define TUNDRO_IPHY_PMD_CTRL 0x5054u
#define TUNDRO_IPHY_PMD_CTRL_RESTART 0x80000000u
#define TUNDRO_IPHY_PMD_CTRL_SPEED_MASK 0x70000000u // bits 30:28
#define TUNDRO_IPHY_PMD_CTRL_SPEED_B30 0x40000000u
#define TUNDRO_IPHY_PMD_CTRL_SPEED_B29 0x20000000u
#define TUNDRO_IPHY_PMD_CTRL_SPEED_B28 0x10000000u
#define TUNDRO_IPHY_PMD_CTRL_MODE_B27 0x08000000u
#define TUNDRO_IPHY_PMD_CTRL_MODE_B26 0x04000000u
#define TUNDRO_IPHY_PMD_CTRL_MODE_B25 0x02000000u
#define TUNDRO_IPHY_PMD_CTRL_MODULE_MASK 0x00300000u
#define TUNDRO_IPHY_PMD_CTRL_NOT_DA 0x00100000u // bit 20: the module is not a direct-attach cable
#define TUNDRO_IPHY_REG_4B00 0x4B00u
#define TUNDRO_IPHY_REG_4B00_10GT 0x00000010u
#define TUNDRO_IPHY_REG_4B00_FORCE_10G 0x00000004u
#define TUNDRO_IPHY_REG_4634 0x4634u
#define TUNDRO_IPHY_REG_4638 0x4638u
#define TUNDRO_IPHY_REG_46XX_10GT_CLEAR 0x00018040u // bits 16, 15, 6
#define TUNDRO_IPHY_REG_5520 0x5520u
#define TUNDRO_IPHY_REG_5520_10GT 0x8000000Eu // bits 31, 3, 2, 1
#define TUNDRO_IPHY_REG_4010 0x4010u
#define TUNDRO_IPHY_REG_4010_FORCE_10G 0x00000A00u // bits 11, 9
#define TUNDRO_IPHY_REG_4E00 0x4E00u
#define TUNDRO_IPHY_REG_4E00_FORCE_10G 0x00030000u // bits 17:16
// The KX4 link word (side band register 0x4C of target 2).
#define TUNDRO_IPHY_KX4_LINK 0x004Cu
#define TUNDRO_IPHY_KX4_TARGET 2u
#define TUNDRO_IPHY_KX4_RESTART 0x80000000u
#define TUNDRO_IPHY_KX4_2_5G 0x40000000u
#define TUNDRO_IPHY_KX4_AN_ENABLE 0x20000000u
#define TUNDRO_IPHY_KX4_AN_10G 0x00020000u
#define TUNDRO_IPHY_KX4_AN_1G 0x00010000u
#define TUNDRO_IPHY_KX4_SPEED_MASK 0x00000700u
// NW_MNG_IF_SEL: bits 7:3 the PHY's MDIO address (valid with bit 1 on t106_a), bit 20 2.5 Gb/s
// backplane, bit 24 the link set-ups program only the internal PHY's speed.
#define TUNDRO_NW_MNG_IF_SEL 0x11178u
#define TUNDRO_NW_MNG_IF_SEL_MDIO_ACT 0x00000002u
#define TUNDRO_NW_MNG_IF_SEL_MDIO_PHY_ADD_SHIFT 3u
#define TUNDRO_NW_MNG_IF_SEL_MDIO_PHY_ADD_MASK 0x000000F8u
#define TUNDRO_NW_MNG_IF_SEL_INT_PHY_MODE 0x00100000u
#define TUNDRO_NW_MNG_IF_SEL_PHY_SPEED_ONLY 0x01000000u
// Bits 7:6 set: low-power link-up is not allowed.
#define TUNDRO_LPLU_CTRL 0x11158u
#define TUNDRO_LPLU_CTRL_DISABLED 0x000000C0u
// The SFP+ retimer: host-side control and equaliser, line-side speed and equaliser (port p: + 0x1000 p).
#define TUNDRO_RETIMER_PORT_STRIDE 0x1000u
#define TUNDRO_RETIMER_HOST_CTRL 0x12ADu
#define TUNDRO_RETIMER_HOST_EQ 0x12B0u
#define TUNDRO_RETIMER_LINE_SPEED 0x1AADu
#define TUNDRO_RETIMER_LINE_EQ 0x1AB0u
#define TUNDRO_RETIMER_EQ_DA 0x5u
#define TUNDRO_RETIMER_EQ_SR 0x9u
#define TUNDRO_RETIMER_EQ_MASK 0x000Cu // bits 3:2 of the MDIO-reached retimer's equaliser
#define TUNDRO_RETIMER_LINE_SPEED_10G 0x0000u
#define TUNDRO_RETIMER_LINE_SPEED_1G 0x8000u
// The MDIO-reached retimer's lane count register (device 0): 16 with four lanes, one pair per device.
#define TUNDRO_RETIMER_LANES 0x019Fu
#define TUNDRO_RETIMER_LANES_QUAD 16u
// The retimer's I2C address on the t106_x (link.addr).
#define TUNDRO_RETIMER_I2C_ADDR 0xBEu
// The external 10GBASE-T PHY's auto-negotiation status (device 7): bit 2 the link, latched low.
#define TUNDRO_MDIO_AUTO_NEG_LINK_STATUS 0x0004u
#define TUNDRO_AUTOC_LMS_10G_SERIAL 0x00006000u
#define TUNDRO_AUTOC_LMS_KX4_KX_KR 0x00008000u
#define TUNDRO_AUTOC_LMS_SGMII_1G_100M 0x0000A000u
#define TUNDRO_AUTOC_LMS_KX4_KX_KR_1G_AN 0x0000C000u
#define TUNDRO_AUTOC_LMS_KX4_KX_KR_SGMII 0x0000E000u
#define TUNDRO_AUTOC_LMS_TOGGLE 0x00008000u // the mode's top bit, flipped to restart the pipeline
#define TUNDRO_AUTOC_10G_XAUI 0x00000000u
#define TUNDRO_AUTOC_KR_SUPP 0x00010000u
#define TUNDRO_AUTOC_KX4_KX_KR_SUPP (TUNDRO_AUTOC_KX4_SUPP | TUNDRO_AUTOC_KX_SUPP | TUNDRO_AUTOC_KR_SUPP)
// Autoneg control 2: the 10G serial PMA/PMD and the link-disable bits.
#define TUNDRO_AUTOC2 0x042A8u
#define TUNDRO_AUTOC2_10G_SERIAL_MASK 0x00030000u
#define TUNDRO_AUTOC2_10G_KR 0x00000000u
#define TUNDRO_AUTOC2_10G_SFI 0x00020000u
#define TUNDRO_AUTOC2_10G_XFI 0x00010000u
#define TUNDRO_AUTOC2_LINK_DISABLE_MASK 0x70000000u
#define TUNDRO_AUTOC2_LINK_DISABLE_ON_D3 0x50000000u // bits 28 and 30
#define TUNDRO_AUTOC2_UPPER_MASK 0xFFFF0000u
// AN link-partner ability: bits 19:16 the negotiation state (non-zero once negotiation has started).
#define TUNDRO_ANLP1_AN_STATE_MASK 0x000F0000u
// The core analog control port: bits 15:8 the register, 7:0 the data, bit 16 the read strobe.
#define TUNDRO_CORECTL 0x14F00u
#define TUNDRO_CORECTL_REG_SHIFT 8u
#define TUNDRO_CORECTL_READ 0x00010000u
#define TUNDRO_CORECTL_DATA_MASK 0xFFu
// SDP pins of the module: transmit disable (SDP3), rate select (SDP5) and its direction, and the
// direction and native-function bits of SDP0 and SDP1 for the shared module bus.
#define TUNDRO_ESDP_SDP3 0x00000008u
#define TUNDRO_ESDP_SDP5 0x00000020u
#define TUNDRO_ESDP_SDP0_DIR 0x00000100u
#define TUNDRO_ESDP_SDP1_DIR 0x00000200u
#define TUNDRO_ESDP_SDP5_DIR 0x00002000u
#define TUNDRO_ESDP_SDP0_NATIVE 0x00010000u
#define TUNDRO_ESDP_SDP1_NATIVE 0x00020000u
// NVM: the firmware section's DOVI parameter and patch pointers, and word 1's D3 link-disable permission.
#define TUNDRO_NVM_FW_DOVI_PTR_OFFSET 2u
#define TUNDRO_NVM_FW_PATCH_PTR_OFFSET 4u
#define TUNDRO_NVM_DOVI_CFG_OFFSET 1u
#define TUNDRO_NVM_DOVI_ENABLED 0x8000u
#define TUNDRO_NVM_FW_PATCH_VERSION_OFFSET 7u
#define TUNDRO_NVM_FW_PATCH_MIN_VERSION 5u // versions up to this one lack what the fibre boards need
#define TUNDRO_NVM_CONTROL_WORD_1 0x01u
#define TUNDRO_NVM_D3_LINK_DISABLE_ALLOWED 0x0002u
// Revision-0 start: the register cleared and the PCI configuration bits set.
#define TUNDRO_REG_2F08 0x02F08u
#define TUNDRO_PCI_DEVICE_CONTROL2_REV0_BITS 0x0005u
// The receive user-priority to traffic-class map: eight 3-bit fields.
#define TUNDRO_RTRUP2TC 0x03020u
#define TUNDRO_RTRUP2TC_UP_SHIFT 3u
#define TUNDRO_RTRUP2TC_UP_MASK 0x7u
// ---- IEEE 1588 time synchronisation (t102 on) -------------------------------------------------------------
// Stamp controls: bit 0 a stamp is latched, bit 4 stamping enabled; each stamp's high word releases it.
#define TUNDRO_TSYNCTXCTL 0x08C00u
#define TUNDRO_TXSTMPL 0x08C04u
#define TUNDRO_TXSTMPH 0x08C08u
#define TUNDRO_SYSTIML 0x08C0Cu // read before TUNDRO_SYSTIMH
#define TUNDRO_SYSTIMH 0x08C10u
#define TUNDRO_TIMINCA 0x08C14u // bits 23:0 the increment, bits 31:24 its period
#define TUNDRO_TIMADJL 0x08C18u // from the t105 alone: bits 29:0 the step, bit 31 the sign
#define TUNDRO_TIMADJH 0x08C1Cu // up to the t104: the step's high word, bit 31 the sign
#define TUNDRO_TSAUXC 0x08C20u
#define TUNDRO_TSYNCRXCTL 0x05188u
#define TUNDRO_RXSTMPL 0x051E8u
#define TUNDRO_RXSTMPH 0x051A4u
#define TUNDRO_RXSATRH 0x051A8u // bits 31:16 the sequence id of the latched frame
#define TUNDRO_RXMTRL 0x05120u  // the time-sync message types stamped on receive
#define TUNDRO_TSYNC_STAMP_LATCHED 0x00000001u
#define TUNDRO_TSYNC_STAMP_ENABLE 0x00000010u
#define TUNDRO_TIMINCA_VALUE_MASK 0x00FFFFFFu
#define TUNDRO_TIMINCA_PERIOD_ONE 0x01000000u // the increment added every clock tick
#define TUNDRO_TIMADJ_SIGN 0x80000000u
#define TUNDRO_TIMADJL_STEP_MASK 0x3FFFFFFFu
#define TUNDRO_TIMADJL_STEP_LIMIT 0x08000000u // from the t105, larger steps set the time instead
#define TUNDRO_TSAUXC_HOLD_TIME 0x80000000u
#define TUNDRO_RXMTRL_MODE_0 0x00000100u
#define TUNDRO_RXSATRH_SEQUENCE_SHIFT 16u
// EtherType filter f; filter 0 takes the time-sync frames (EtherType 0x88F7, bits 30 and 31) while
// stamping is on.
#define TUNDRO_ETQF(f) (0x05128u + 4u * (f))
#define TUNDRO_ETQF_TIMESYNC_FILTER 0xC00088F7u

// ---- flash access (t101 to t106) ---------------------------------------------------------------------
// flash-access register (`flash_access` row): the SPI lines, the hardware handshake, the sector erase.
#define TUNDRO_FLA_CLOCK 0x00000001u
#define TUNDRO_FLA_CHIP_SELECT 0x00000002u // set: the part is deselected
#define TUNDRO_FLA_DATA_OUT 0x00000004u    // towards the part
#define TUNDRO_FLA_DATA_IN 0x00000008u     // from the part
#define TUNDRO_FLA_DATA_IN_SHIFT 3u
#define TUNDRO_FLA_REQUEST 0x00000010u
#define TUNDRO_FLA_GRANT 0x00000020u
#define TUNDRO_FLA_DIRECT_ACCESS 0x00000040u // t105 on: the NVM is in normal programming mode
#define TUNDRO_FLA_SECTOR_SHIFT 20u
#define TUNDRO_FLA_SECTOR_MASK 0x1FF00000u // bits 28:20, 4-KB sector number
#define TUNDRO_FLA_ERASE_SECTOR 0x20000000u
#define TUNDRO_FLA_BUSY 0x40000000u
#define TUNDRO_FLA_ERASE_DEVICE 0x80000000u
#define TUNDRO_FLA_SECTORS 512u
#define TUNDRO_FLA_WHOLE_DEVICE 0xFFFFFFFFu
// EEPROM/flash control (`nvm_ctrl` row): the flash write-enable field.
#define TUNDRO_NVM_CTRL_FWE_MASK 0x00000030u
#define TUNDRO_NVM_CTRL_FWE_ENABLE 0x00000020u
#define TUNDRO_NVM_CTRL_FWE_DISABLE 0x00000010u
// Firmware status (`fw_status` row): bit 5 the firmware runs in recovery mode.
#define TUNDRO_FW_STATUS_RECOVERY 0x00000020u
// The PHY firmware control (`phy_fw_ctrl` row): bit 6 pulsed reloads the external PHY's firmware.
#define TUNDRO_PHY_FW_CTRL_RELOAD 0x00000040u
// The erase opcodes the hardware sends: chip erase in bits 15:8, sector or block erase in 7:0.
#define TUNDRO_FLOP 0x1013Cu
#define TUNDRO_FLOP_CHIP_ERASE_SHIFT 8u

// The NVM flash size code of the flash presence registers (size = 64 KB << code) and the bit that says
// the whole size is the NVM's (clear: 128 KB on t102/t104, 256 KB from the t105 on are not).
#define TUNDRO_FLASH_SIZE_CODE_MASK 0x7u
#define TUNDRO_FLASH_SIZE_CODE_SHIFT_T102 8u
#define TUNDRO_FLASH_WHOLE_T102 0x00002000u
#define TUNDRO_FLASH_SIZE_CODE_SHIFT_T105 6u
#define TUNDRO_FLASH_WHOLE_T105 0x00000004u
// The external PHY's vendor registers (TUNDRO_MDIO_MMD_VENDOR) the firmware reload steps through.
#define TUNDRO_PHY_FW_RELOAD_CLEAR_REG 0xC474u
#define TUNDRO_PHY_FW_RELOAD_SET_REG 0xC442u
// ---- receive hashing, tag headers, interrupt throttling, wake-up and the tunnel port --------------------
// MRQC (TUNDRO_MRQC): bits 15:0 the receive-queue mode, into which hashing ORs bit 0 except in the two
// pool modes with hashing (TUNDRO_MRQC_VMDQ_RSS_32, _64); the hash-field bits hashing switches on.
#define TUNDRO_MRQC_QUEUE_MODE_MASK 0x0000FFFFu
#define TUNDRO_MRQC_RSS_ENABLE 0x00000001u
#define TUNDRO_MRQC_HASH_FIELDS 0x00338000u
// The hash key: ten registers, four key bytes each, the first byte in bits 7:0.
#define TUNDRO_RSSRK(i) (0x05C80u + 4u * (i))
#define TUNDRO_RSSRK_REGISTERS 10u
// The redirection table: four 8-bit entries a register (entry 4i + b in bits 8b + 7:8b), the queue in
// an entry's low four bits; 32 registers up to the t104, 128 from the t105 on, whose entries 128 and up
// lie in a second bank.
#define TUNDRO_RETA(i) (0x05C00u + 4u * (i))
#define TUNDRO_ERETA(i) (0x0EE00u + 4u * (i)) // i from 32: 0xEE80 on
#define TUNDRO_RETA_REGISTERS 32u
#define TUNDRO_RETA_REGISTERS_T105 128u
#define TUNDRO_RETA_ENTRIES_PER_REGISTER 4u
#define TUNDRO_RETA_QUEUE_MASK 0xFu
#define TUNDRO_RETA_INDEX_MASK 0x7Cu
// Receive checksum control: bit 13 is set while hashing is on.
#define TUNDRO_RXCSUM 0x05000u
#define TUNDRO_RXCSUM_HASHING 0x00002000u
// Tag-header register pairs: Ploe, Vaxt2, Vaxt3 (first register, second register).
#define TUNDRO_PLOE_TAG_0 0x05B00u
#define TUNDRO_PLOE_TAG_1 0x05B04u
#define TUNDRO_VAXT2_TAG_0 0x05B80u
#define TUNDRO_VAXT2_TAG_1 0x05B84u
#define TUNDRO_VAXT3_TAG_0 0x05B88u
#define TUNDRO_VAXT3_TAG_1 0x05B8Cu
#define TUNDRO_TAG_OFF 0x7FFFFFFFu
#define TUNDRO_VAXT2_TAG_ON 0x80008909u
#define TUNDRO_VAXT3_TAG_FIRST 0x00000001u
#define TUNDRO_VAXT3_TAG_ON 0x80003263u
#define TUNDRO_PLOE_TAG_ON 0x80000000u
#define TUNDRO_TAG_LENGTH_SHIFT 18u
#define TUNDRO_VAXT3_LENGTH_SHIFT 19u
#define TUNDRO_PLOE_FLAG_A_SHIFT 16u
#define TUNDRO_PLOE_FLAG_B_SHIFT 17u
// Tag parsing is on when both bits are: bit 3 of TUNDRO_MDD_ENABLE_TX and bit 26 of TUNDRO_CTRL_EXT.
#define TUNDRO_MDD_ENABLE_TX_TAGS 0x00000008u
#define TUNDRO_CTRL_EXT_TAGS 0x04000000u
// Interrupt throttle of vector v: the first 24 vectors below, the others in a second bank (still + 4v).
#define TUNDRO_EITR_LOW_VECTORS 24u
#define TUNDRO_EITR(v) ((v) < TUNDRO_EITR_LOW_VECTORS ? 0x00820u + 4u * (v) : 0x122A0u + 4u * (v))
#define TUNDRO_EITR_VECTORS 64u // the MSI-X vectors these controllers have
#define TUNDRO_EITR_INTERVAL_SHIFT 3u
#define TUNDRO_EITR_CLEARED_BITS 0x0000F007u
#define TUNDRO_EITR_LIMITED_FACTOR 3u     // a limited t104 counts the interval three times slower
#define TUNDRO_EITR_LIMITED_MAX 511u
// Wake-up filter enable and wake-up status (a written one clears a status bit).
#define TUNDRO_WUFC 0x05808u
#define TUNDRO_WUS 0x05810u
// The UDP port of the tunnel the receive parser recognises (bits 15:0).
#define TUNDRO_VXLAN_PORT 0x0507Cu
// The SR-IOV capability in extended configuration space (dword indexes): control, TotalVFs (bits 31:16),
// NumVFs, first VF offset (bits 15:0) and VF stride (bits 31:16).
#define TUNDRO_SRIOV_CONTROL_DWORD 0x5Au
#define TUNDRO_SRIOV_TOTAL_VFS_DWORD 0x5Bu
#define TUNDRO_SRIOV_NUM_VFS_DWORD 0x5Cu
#define TUNDRO_SRIOV_OFFSET_STRIDE_DWORD 0x5Du
// ---- loopback modes -----------------------------------------------------------------------------------
// MAC loopback: TUNDRO_HLREG0_LPBK, and from the t104 on the MAC configuration's loopback enable.
#define TUNDRO_MACC_LOOPBACK 0x00000001u
// The link mode the t101/t102 MAC loopback selects in AUTOC (10 Gb/s without negotiation), or 1 Gb/s
// without negotiation when the cached settings force this speed code; the t102 transceiver loopback
// selects the 10 Gb/s serial mode (TUNDRO_AUTOC_LMS_10G_SERIAL).
#define TUNDRO_MAC_LOOPBACK_1G_FORCED 0x20u
// Analog registers: the t101's loopback control (bit 0 transceiver, bit 4 MAC) and receive controls
// (upper four bits set in MAC loopback), the t102's loopback controls on channel 4.
#define TUNDRO_ANALOG_T101_LOOPBACK 0x24u
#define TUNDRO_ANALOG_T101_LOOPBACK_XCVR 0x01u
#define TUNDRO_ANALOG_T101_LOOPBACK_MAC 0x10u
#define TUNDRO_ANALOG_T101_LANE_CTRL 7u // bit 4 with the transceiver loopback
#define TUNDRO_ANALOG_T101_LANE_CTRL_LOOPBACK 0x10u
#define TUNDRO_ANALOG_T101_RX_CTRL_FIRST 11u // 11, 12 and 13
#define TUNDRO_ANALOG_T101_RX_CTRL_COUNT 3u
#define TUNDRO_ANALOG_T101_RX_CTRL_LOOPBACK 0xF0u
#define TUNDRO_ANALOG_CHANNEL_LOOPBACK 4u
#define TUNDRO_ANALOG_T102_XCVR_LOOPBACK 0x86u // channel 4, bit 1
#define TUNDRO_ANALOG_T102_XCVR_LOOPBACK_BIT 0x02u
#define TUNDRO_ANALOG_T102_XCVR_ENABLE 0x00u // channel 4, bit 0
#define TUNDRO_ANALOG_T102_XCVR_ENABLE_BIT 0x01u
// PHY loopbacks: the PCS control (device 3 register 0) bit 14 and the clause-22 control register's
// bit 14; the t105's system-side loopback (device 30, bits 11, 1, 0); the external-loopback plug
// (device 1 bit 15), the copper PHY's state (device 7, bits 13:9: 4 loopback established, 2
// negotiating) and its post-link set-up (device 3, 0x14 while the plug is in).
#define TUNDRO_MDIO_MMD_PCS 3u
#define TUNDRO_PHY_PCS_CONTROL 0x0000u
#define TUNDRO_PHY_PCS_LOOPBACK 0x4000u
#define TUNDRO_PHY_T105_SYSTEM_LOOPBACK 0xC47Au
#define TUNDRO_PHY_T105_SYSTEM_LOOPBACK_BITS 0x0803u
#define TUNDRO_PHY_EXTERNAL_LOOPBACK 0xE400u
#define TUNDRO_PHY_EXTERNAL_LOOPBACK_ON 0x8000u
#define TUNDRO_PHY_STATE 0xC810u
#define TUNDRO_PHY_STATE_SHIFT 9u
#define TUNDRO_PHY_STATE_MASK 0x1Fu
#define TUNDRO_PHY_STATE_LOOPBACK 4u
#define TUNDRO_PHY_STATE_AUTONEG 2u
#define TUNDRO_PHY_T105_LOOPBACK_SETUP 0xC485u
#define TUNDRO_PHY_T105_LOOPBACK_SETUP_ON 0x0014u
#define TUNDRO_MII_CONTROL 0u
#define TUNDRO_MII_CONTROL_LOOPBACK 0x4000u
#define TUNDRO_MII_PAGE 22u
#define TUNDRO_MII_PAGE_MAC_CONTROL 6u
#define TUNDRO_MII_MAC_CONTROL 18u // on page 6: bit 3 external loopback
#define TUNDRO_MII_MAC_CONTROL_EXT_LOOPBACK 0x0008u
// Side-band registers of the internal PHY (target TUNDRO_IPHY_TARGET, port p at + p *
// TUNDRO_IPHY_PORT_STRIDE) that the transceiver loopbacks change.
#define TUNDRO_IPHY_LINK_CTRL_LOOPBACK_CLEAR 0x20000700u // bits 29 and 10:8
#define TUNDRO_IPHY_PMD_CTRL_LOOPBACK 0x00000040u        // bit 6 (bit 5 cleared with it)
#define TUNDRO_IPHY_PMD_CTRL_LOOPBACK_CLEAR 0x00000060u
#define TUNDRO_IPHY_REG_4010_PCS_LOOPBACK 0x00000400u // bit 10
#define TUNDRO_IPHY_REG_4010_KR_LOOPBACK 0x00000800u  // bit 11
#define TUNDRO_IPHY_REG_4100 0x4100u
#define TUNDRO_IPHY_REG_4100_LOOPBACK 0x00000600u // bits 10:9
#define TUNDRO_IPHY_REG_4100_BIT10 0x00000400u
#define TUNDRO_IPHY_REG_4224 0x4224u
#define TUNDRO_IPHY_REG_4224_LOOPBACK 0x00400000u // bit 22
#define TUNDRO_IPHY_REG_4228 0x4228u
#define TUNDRO_IPHY_REG_4228_LOOPBACK 0x00000008u // bit 3
#define TUNDRO_IPHY_REG_4294 0x4294u
#define TUNDRO_IPHY_REG_4294_LOOPBACK 0x00000080u // bit 7
#define TUNDRO_IPHY_REG_4C18 0x4C18u
#define TUNDRO_IPHY_REG_4C18_LOOPBACK 0x00000040u // bit 6
#define TUNDRO_IPHY_REG_4E08 0x4E08u
#define TUNDRO_IPHY_REG_4E08_KR_LOOPBACK 0x00020000u // bit 17
#define TUNDRO_IPHY_REG_5900 0x5900u
#define TUNDRO_IPHY_REG_5900_LATCH 0x80000000u // bit 31
#define TUNDRO_IPHY_REG_5900_LOOPBACK 0x00000001u
#define TUNDRO_IPHY_REG_5900_DEFAULT 0x00000254u
// The KX4 side of the internal PHY: the lane loopback (bit 5) of register 0x4000 (port 1: 0x8000),
// target 1, and the link word's loopback field (TUNDRO_IPHY_KX4_LINK bits 11:8).
#define TUNDRO_IPHY_KX4_LANES 0x4000u
#define TUNDRO_IPHY_KX4_LANES_TARGET 1u
#define TUNDRO_IPHY_KX4_LANES_LOOPBACK 0x00000020u
#define TUNDRO_IPHY_KX4_LOOPBACK_SET 0x00000B00u // bits 11, 9, 8
#define TUNDRO_IPHY_KX4_LOOPBACK_FIELD 0x00000F00u
// Descriptor rings of the data path. A receive queue's block is R(q) (0x01000 + 0x40 q below 64,
// 0x0D000 + 0x40 (q - 64) above); a transmit queue's 0x06000 + 0x40 q for every queue. The queue
// control registers are TUNDRO_RXQC(n) / TUNDRO_TXQC(n).
#define TUNDRO_RX_QUEUE_BLOCK(n) ((n) < 64 ? 0x01000u + 0x40u * (n) : 0x0D000u + 0x40u * ((n)-64))
#define TUNDRO_TX_QUEUE_BLOCK(n) (0x06000u + 0x40u * (n))
#define TUNDRO_QUEUE_BASE_LOW 0x00u
#define TUNDRO_QUEUE_BASE_HIGH 0x04u
#define TUNDRO_QUEUE_LENGTH 0x08u
#define TUNDRO_QUEUE_HEAD 0x10u
#define TUNDRO_QUEUE_TAIL 0x18u
#define TUNDRO_TX_QUEUE_TDWBAL 0x38u // head write-back address, bit 0 enables it
#define TUNDRO_TX_QUEUE_TDWBAH 0x3Cu
#define TUNDRO_TDWBAL_ENABLE 0x1u
// Receive split and size control: its own bank for queues 0-15, inside the queue block from 16 on.
#define TUNDRO_SRRCTL(n) ((n) < 16 ? 0x02100u + 4u * (n) : TUNDRO_RX_QUEUE_BLOCK(n) + 0x14u)
#define TUNDRO_SRRCTL_BSIZEPKT_MASK 0x0000003Fu
#define TUNDRO_SRRCTL_BSIZEHDR_MASK 0x00003F00u
#define TUNDRO_SRRCTL_DESCTYPE_MASK 0x06000000u
#define TUNDRO_SRRCTL_DESCTYPE_SHIFT 25u
// TUNDRO_MDD_ENABLE_TX (0x04A80) is also the transmit DMA control: bit 0 enables the transmitter.
#define TUNDRO_DMATXCTL_TE 0x00000001u
// MAC control bits the transmit defaults set: CRC insertion (bit 2) and padding (bit 10).
#define TUNDRO_HLREG0_TXCRCEN 0x00000004u
#define TUNDRO_HLREG0_TXPADEN 0x00000400u
#define TUNDRO_MAXFRS_SHIFT 16u
// Filter control bits the receive defaults set: bit 1 and broadcast/promiscuous bits 8-10.
#define TUNDRO_FCTRL_RX_DEFAULTS 0x00000702u
// Pool offload control of pool n: accept untagged, broadcast and multicast (bits 24, 27, 28).
#define TUNDRO_VMOLR(n) (0x0F000u + 4u * (n))
#define TUNDRO_VMOLR_RX_DEFAULTS 0x19000000u
#define TUNDRO_VMOLR_COUNT 64u // pools 0-63; the VLAN pool filter table follows at 0x0F100
// The transmit queue-change register and its status.
#define TUNDRO_TXQ_CHANGE_T101 0x07F40u
#define TUNDRO_TXQ_CHANGE 0x04900u
#define TUNDRO_TXQ_CHANGE_BIT 0x1u
#define TUNDRO_TXQ_CHANGE_STATUS 0x0CD00u
#define TUNDRO_TXQ_CHANGE_STATUS_BIT 0x20u
// Statistics the data path accumulates: CRC errors, total packets received and sent.
#define TUNDRO_STAT_CRCERRS 0x04000u
#define TUNDRO_STAT_TPR 0x040D0u
#define TUNDRO_STAT_TPT 0x040D4u
// The other statistics registers (clear on read), named by the adapter's statistics counter they add to
// (HWA_TUNDRO_ADAPTER_INTERFACE::statistics); c is the traffic class 0-7, q the queue counter 0-15, i an
// index from 0. The t101 of a revision other than 0 keeps some of them at addresses of its own (_T101).
#define TUNDRO_STAT_C1 0x04004u
#define TUNDRO_STAT_C2 0x04008u
#define TUNDRO_STAT_C3 0x04010u
#define TUNDRO_STAT_C13 0x04034u
#define TUNDRO_STAT_C14 0x04038u
#define TUNDRO_STAT_C15 0x04040u
#define TUNDRO_STAT_C16 0x03F60u
#define TUNDRO_STAT_C17 0x041A4u
#define TUNDRO_STAT_C17_T101 0x0CF60u
#define TUNDRO_STAT_C18 0x03F68u
#define TUNDRO_STAT_C19 0x041A8u
#define TUNDRO_STAT_C19_T101 0x0CF68u
// Counters 5 + c (and, on the t101, their sum in counter 4).
#define TUNDRO_STAT_MISSED(c) (0x03FA0u + 4u * (c))
#define TUNDRO_STAT_C20(c) (0x03F00u + 4u * (c))
#define TUNDRO_STAT_C36(c) (0x03F20u + 4u * (c))
#define TUNDRO_STAT_C64(c) (0x03FC0u + 4u * (c))
#define TUNDRO_STAT_C28(c) (0x04140u + 4u * (c))
#define TUNDRO_STAT_C28_T101(c) (0x0CF00u + 4u * (c))
#define TUNDRO_STAT_C44(c) (0x04160u + 4u * (c))
#define TUNDRO_STAT_C44_T101(c) (0x0CF20u + 4u * (c))
#define TUNDRO_STAT_C52(i) (0x0405Cu + 4u * (i)) // six registers
#define TUNDRO_STAT_C58 0x04074u                  // good packets received
#define TUNDRO_STAT_C59 0x04078u
#define TUNDRO_STAT_C60 0x0407Cu
#define TUNDRO_STAT_C61 0x04080u     // good packets sent
#define TUNDRO_STAT_C62_LOW 0x04088u // good bytes received, low and high words
#define TUNDRO_STAT_C62_HIGH 0x0408Cu
#define TUNDRO_STAT_C63_LOW 0x04090u // good bytes sent
#define TUNDRO_STAT_C63_HIGH 0x04094u
#define TUNDRO_STAT_C72(i) (0x040A4u + 4u * (i)) // six registers
#define TUNDRO_STAT_C78 0x0CF90u
#define TUNDRO_STAT_C79_LOW 0x040C0u // total bytes received
#define TUNDRO_STAT_C79_HIGH 0x040C4u
#define TUNDRO_STAT_C82(i) (0x040D8u + 4u * (i)) // eight registers
#define TUNDRO_STAT_C90 0x04120u
#define TUNDRO_STAT_QUEUE_STRIDE 0x40u
#define TUNDRO_STAT_C91(q) (0x01030u + TUNDRO_STAT_QUEUE_STRIDE * (q))
#define TUNDRO_STAT_C123(q) (0x01034u + TUNDRO_STAT_QUEUE_STRIDE * (q))
#define TUNDRO_STAT_C107(q) (0x06030u + TUNDRO_STAT_QUEUE_STRIDE * (q))
#define TUNDRO_STAT_C139(q) (0x08700u + 8u * (q))
#define TUNDRO_STAT_C139_T101(q) (0x06034u + TUNDRO_STAT_QUEUE_STRIDE * (q))
// Two statistics of the t104's copper PHY (device 3): the low half, then the high half.
#define TUNDRO_PHY_STAT_C194_LOW 0xE820u
#define TUNDRO_PHY_STAT_C194_HIGH 0xE821u
#define TUNDRO_PHY_STAT_C195_LOW 0xE810u
#define TUNDRO_PHY_STAT_C195_HIGH 0xE811u
#define TUNDRO_PHY_STAT_C195_HIGH_MASK 0x1Fu
// The packet FIFOs' windows: an address word (bit 31 stores the data written, bit 30 loads the data
// read) and the data dwords behind it; the receive FIFO's window, then the transmit FIFO's.
#define TUNDRO_RX_FIFO_ADDR 0x03600u
#define TUNDRO_RX_FIFO_DATA 0x03610u
#define TUNDRO_TX_FIFO_ADDR 0x0C600u
#define TUNDRO_TX_FIFO_DATA 0x0C610u
#define TUNDRO_FIFO_ADDR_WRITE 0x80000000u
#define TUNDRO_FIFO_ADDR_READ 0x40000000u
#define TUNDRO_FIFO_ADDR_MASK 0x0007FFF0u
// The t101's internal buffers: each region's control register (bits 21:11 the line, bit 23 a load that
// clears when the line is in the data dwords, the other bits kept) and its data dwords.
#define TUNDRO_T101_PB_CTRL TUNDRO_REG_2F08
#define TUNDRO_T101_PB_DATA 0x02F10u
#define TUNDRO_T101_PB_CTRL_KEEP 0xFF8007FFu
#define TUNDRO_T101_PB2_CTRL 0x07F08u
#define TUNDRO_T101_PB2_DATA 0x07F10u
#define TUNDRO_T101_PB2_CTRL_KEEP 0xFFC007FFu
#define TUNDRO_T101_PB_LINE_SHIFT 11u
#define TUNDRO_T101_PB_LOAD 0x00800000u
// The later controllers' internal memories: the indirect window (memory 1), and the second region's
// line register (bit 31 set when the line is in the data dwords) with its four data dwords.
#define TUNDRO_MEM_WINDOW_ADDR 0x02F30u
#define TUNDRO_MEM_WINDOW_DATA 0x02F34u
#define TUNDRO_MEM_WINDOW_ENTRY_SHIFT 8u
#define TUNDRO_MEM_WINDOW_MEMORY1 0x00001000u
#define TUNDRO_PB2_LINE 0x082CCu
#define TUNDRO_PB2_LINE_READY 0x80000000u
#define TUNDRO_PB2_DATA 0x082B0u
// The traffic-class arbiters. t101: the transmit arbiter's switch (its flow-control configuration
// register; bit 6 set: one class) and the receive arbiter (bit 31 enables it). Later controllers: the
// transmit arbiter's switch (bit 6 set: one class), the transmit DCB enables (TUNDRO_TX_ARBITER_CTL, bits
// 0xD) and the transmit user-priority map (eight 3-bit fields, as TUNDRO_RTRUP2TC).
#define TUNDRO_T101_TX_ARBITER TUNDRO_FCCFG
#define TUNDRO_T101_RX_ARBITER 0x050A0u
#define TUNDRO_T101_RX_ARBITER_ENABLE 0x80000000u
#define TUNDRO_TX_ARBITER_SWITCH 0x02430u
#define TUNDRO_TX_ARBITER_ONE_CLASS 0x00000040u
#define TUNDRO_TX_ARBITER_DCB 0x0000000Du
#define TUNDRO_RTTUP2TC 0x0C800u
// ---- PF/VF mailbox, PF side (n: the VF number, 0 to 63) ----------------------------------------------------
#define TUNDRO_MBX_VF_COUNT 64u
#define TUNDRO_PFMAILBOX(n) (0x04B00u + 4u * (n)) // the PF's control of VF n's buffer
#define TUNDRO_PFMBMEM(n) (0x13000u + 64u * (n))  // VF n's 16-dword buffer
#define TUNDRO_MBVFICR(k) (0x00710u + 4u * (k))   // VFs 16 k to 16 k + 15: message bits 15:0, ack bits 31:16
#define TUNDRO_MBVFICR_INDEX(n) ((n) >> 4)
#define TUNDRO_MBVFICR_VFREQ(n) (0x00000001u << ((n) % 16u))
#define TUNDRO_MBVFICR_VFACK(n) (0x00010000u << ((n) % 16u))
#define TUNDRO_VFLRE_T102(i) ((i) == 0 ? 0x00600u : 0x001C0u) // VF reset events of VFs 32 i to 32 i + 31
#define TUNDRO_VFLREC(i) (0x00700u + 4u * (i))                 // the same events (t104 on), write one to clear
#define TUNDRO_PF_VFCTRL(n) (0x00300u + 4u * (n))             // VF n's control as the PF's window has it
#define TUNDRO_PF_VFMAILBOX(n) (0x04C00u + 4u * (n))          // VF n's mailbox control as the PF's window has it
#define TUNDRO_PFMAILBOX_STS 0x00000001u                       // message ready for the VF
#define TUNDRO_PFMAILBOX_ACK 0x00000002u                       // the VF's message read
#define TUNDRO_PFMAILBOX_PFU 0x00000008u                       // the PF holds the buffer
// ---- PF/VF mailbox and the VF's own registers, VF side (the VF's register map) ------------------------------
#define TUNDRO_VFCTRL 0x00000u   // bit 26 requests the VF's reset
#define TUNDRO_VFSTATUS 0x00008u // read after control writes
#define TUNDRO_VFLINKS 0x00010u  // bit 30 link up, bits 29:28 speed, bit 27 the alternate speed
#define TUNDRO_VFLINKS_UP 0x40000000u
#define TUNDRO_VFLINKS_SPEED_SHIFT 28u
#define TUNDRO_VFLINKS_SPEED_MASK 0x3u
#define TUNDRO_VFLINKS_ALT_SPEED 0x08000000u
#define TUNDRO_VFEICR 0x00100u  // interrupt cause
#define TUNDRO_VFEICS 0x00104u  // interrupt cause set
#define TUNDRO_VFEIMS 0x00108u  // interrupt mask set
#define TUNDRO_VFEIMC 0x0010Cu  // interrupt mask clear
#define TUNDRO_VFEIMC_ALL 0x7u  // the VF's three causes
#define TUNDRO_VFEIAC 0x00110u  // interrupt auto clear
#define TUNDRO_VFEIAM 0x00114u  // interrupt auto mask
#define TUNDRO_VFEITR 0x00140u  // interrupt throttle of vector 0
#define TUNDRO_VFMBMEM 0x00200u // the 16-dword mailbox buffer
#define TUNDRO_VFMAILBOX 0x002FCu
#define TUNDRO_VF_REG_0300 0x00300u // written 0 when stopping and after a reset
#define TUNDRO_VF_REG_3190 0x03190u
#define TUNDRO_VFMAILBOX_REQ 0x00000001u   // message ready for the PF
#define TUNDRO_VFMAILBOX_ACK 0x00000002u   // the PF's message read
#define TUNDRO_VFMAILBOX_VFU 0x00000004u   // the VF holds the buffer
#define TUNDRO_VFMAILBOX_PFSTS 0x00000010u // the PF posted a message
#define TUNDRO_VFMAILBOX_PFACK 0x00000020u // the PF read the VF's message
#define TUNDRO_VFMAILBOX_RSTI 0x00000040u  // a reset is in progress
#define TUNDRO_VFMAILBOX_RSTD 0x00000080u  // a reset is done
#define TUNDRO_VFMAILBOX_R2C_BITS 0x000000B0u // the bits a read clears, kept in mbx.v2p_mailbox
#define TUNDRO_MBX_REG_GONE 0xFFFFFFFFu       // a mailbox register of a function that no longer answers
// The VF's queue q registers (receive at 0x1000 + 0x40 q, transmit at 0x2000 + 0x40 q).
#define TUNDRO_VFRDBAL(q) (0x01000u + 0x40u * (q))
#define TUNDRO_VFRDBAH(q) (0x01004u + 0x40u * (q))
#define TUNDRO_VFRDLEN(q) (0x01008u + 0x40u * (q))
#define TUNDRO_VFRXCTL2(q) (0x0100Cu + 0x40u * (q))
#define TUNDRO_VFRDH(q) (0x01010u + 0x40u * (q))
#define TUNDRO_VFSRRCTL(q) (0x01014u + 0x40u * (q))
#define TUNDRO_VFRDT(q) (0x01018u + 0x40u * (q))
#define TUNDRO_VFRXDCTL(q) (0x01028u + 0x40u * (q))
#define TUNDRO_VFTDBAL(q) (0x02000u + 0x40u * (q))
#define TUNDRO_VFTDBAH(q) (0x02004u + 0x40u * (q))
#define TUNDRO_VFTDLEN(q) (0x02008u + 0x40u * (q))
#define TUNDRO_VFTXCTL2(q) (0x0200Cu + 0x40u * (q))
#define TUNDRO_VFTDH(q) (0x02010u + 0x40u * (q))
#define TUNDRO_VFTDT(q) (0x02018u + 0x40u * (q))
#define TUNDRO_VFTXDCTL(q) (0x02028u + 0x40u * (q))
#define TUNDRO_VFTDWBAL(q) (0x02038u + 0x40u * (q))
#define TUNDRO_VFTDWBAH(q) (0x0203Cu + 0x40u * (q))
#define TUNDRO_VFXDCTL_ENABLE 0x02000000u    // bit 25 of the queue controls
#define TUNDRO_VFTXDCTL_SWFLSH 0x04000000u   // bit 26, written when stopping
#define TUNDRO_VFSRRCTL_DEFAULT 0x00000402u  // after a reset
#define TUNDRO_VFRXCTL2_DEFAULT 0x0000A200u
#define TUNDRO_VFTXCTL2_DEFAULT 0x00002A00u
#define TUNDRO_VF_QUEUES 4u // queues a VF index reaches through the PF's queue registers
// The VF's counters.
#define TUNDRO_VFGPRC 0x0101Cu
#define TUNDRO_VFGORC_LSB 0x01020u
#define TUNDRO_VFGORC_MSB 0x01024u
#define TUNDRO_VFMPRC 0x01034u
#define TUNDRO_VFGPTC 0x0201Cu
#define TUNDRO_VFGOTC_LSB 0x02020u
#define TUNDRO_VFGOTC_MSB 0x02024u

// ---- virtual functions seen from the PF (enabling them, and the PF registers a VF adapter writes) ---------
// NumVFs: the whole field; the library never enables more than 64.
#define TUNDRO_SRIOV_NUM_VFS_MASK 0x0000FFFFu
// The anti-spoofing entry of VF i in TUNDRO_MNG_PAIR_0 (valid, the VF's pool from bit 16) and its enable
// in TUNDRO_MNG_PAIR_1.
#define TUNDRO_MNG_PAIR_VF_ENTRY 0x80000004u
#define TUNDRO_MNG_PAIR_VF_SHIFT 16u
#define TUNDRO_MNG_PAIR_1_VF 0x00000004u
// TUNDRO_GCR_T101 bits 1:0 and TUNDRO_GCR_EXT's virtualisation bits.
#define TUNDRO_GCR_VF_BITS 0x00000003u
#define TUNDRO_GCR_EXT_VT_ENABLE 0x04C4B402u
// General purpose interrupt enable: bits 15:14 the virtualisation mode (10b: 64 pools).
#define TUNDRO_GPIE 0x00898u
#define TUNDRO_GPIE_VT_MODE_MASK 0x0000C000u
#define TUNDRO_GPIE_VT_MODE_64 0x00008000u
// The transmit arbiter: switched to pools while TUNDRO_TXQ_CHANGE bit 6 holds the arbiter.
#define TUNDRO_TXQ_CHANGE_ARBITER 0x00000040u
#define TUNDRO_TX_ARBITER_CTL 0x08120u
#define TUNDRO_TX_ARBITER_KEEP 0x0000000Fu
#define TUNDRO_TX_ARBITER_VT 0x0000000Au
#define TUNDRO_TX_ARBITER_VT_ON 0x00000002u
// Transmit enable of VFs 32 i to 32 i + 31 (receive: TUNDRO_VFRE).
#define TUNDRO_VFTE(i) (0x08110u + 4u * (i))
// TUNDRO_MDD_ENABLE_RX (0x02F00) is also the receive DMA control: bit 12 lets the VF pools receive.
#define TUNDRO_RDRXCTL_VF_POOLS 0x00001000u
// Receive split control bits 24:22, cleared with the header size for a VF queue.
#define TUNDRO_SRRCTL_SPLIT_MASK 0x01C00000u
// A VF's control bit 26 resets it; its link register's bit 29 reports 10 Gb/s; the link-change state the
// VF reads at TUNDRO_LINKS is bit 7.
#define TUNDRO_VFCTRL_RESET 0x04000000u
#define TUNDRO_VFLINKS_10G 0x20000000u
#define TUNDRO_LINKS_VF_STATE 0x00000080u

// ---- receive filtering, VLAN filtering and pool steering -------------------------------------------------
#define TUNDRO_FCTRL_SBP 0x00000002u // store bad packets
#define TUNDRO_FCTRL_MPE 0x00000100u // multicast promiscuous
#define TUNDRO_FCTRL_BAM 0x00000400u // accept broadcast
#define TUNDRO_FCTRL_PROMISCUOUS_MASK 0x00000700u
// VLAN control: the VLAN EtherType in bits 15:0, bit 29, filter enable (bit 30) and the t101's bit 31.
#define TUNDRO_VLNCTRL 0x05088u
#define TUNDRO_VLNCTRL_VET_MASK 0x0000FFFFu
#define TUNDRO_VLNCTRL_VET_8021Q 0x00008100u
#define TUNDRO_VLNCTRL_CFIEN 0x20000000u
#define TUNDRO_VLNCTRL_VFE 0x40000000u
#define TUNDRO_VLNCTRL_VME_T101 0x80000000u
#define TUNDRO_VFTA_WORDS 128u
// Receive queue control bit 30 (TUNDRO_RXQC): the queue strips and reports VLAN tags (t102 on).
#define TUNDRO_RXQC_VME 0x40000000u
// Multiple receive queues (TUNDRO_MRQC): RSS alone, or with pools of 4 or 2 queues.
#define TUNDRO_MRQC_RSS 0x8u
#define TUNDRO_MRQC_VMDQ_RSS_32 0xAu // pools of four queues
#define TUNDRO_MRQC_VMDQ_RSS_64 0xBu // pools of two queues
// The pool register set beside TUNDRO_VT_CTL: every pool enabled for receive and transmit.
#define TUNDRO_VFRE(i) (0x051E0u + 4u * (i))
// Per-pool receive control j: bits 31:29 the queues of the pool (pool mode AND 7).
#define TUNDRO_PSRTYPE(j) ((j) < 16u ? 0x05480u + 4u * (j) : 0x0EA00u + 4u * (j))
#define TUNDRO_PSRTYPE_RQPL_SHIFT 29u
// The t101's queue mode (bit 0 on, bit 1 off with RSS) and receive mode (TUNDRO_MDD_ENABLE_RX's offset;
// bit 5 with RSS) registers.
#define TUNDRO_VMD_CTL_T101 0x0581Cu
#define TUNDRO_VMD_CTL_T101_RSS_ON 0x1u
#define TUNDRO_VMD_CTL_T101_RSS_OFF 0x2u
#define TUNDRO_RXMODE_T101 TUNDRO_MDD_ENABLE_RX
#define TUNDRO_RXMODE_T101_RSS 0x20u

// ---- transmit offloads ------------------------------------------------------------------------------------
// MAC control (TUNDRO_HLREG0): bit 0 the transmit checksum and segmentation offloads, bit 1 receive
// coalescing; segmentation also pads (TUNDRO_HLREG0_TXPADEN).
#define TUNDRO_HLREG0_TX_OFFLOADS 0x00000001u
#define TUNDRO_HLREG0_RX_COALESCE 0x00000002u
// Receive coalescing set-up: the interrupt throttle's bit 7, the first receive queue's coalescing enable,
// register 0x12000 (bit 0 on, bit 1 off), the split-header descriptor type in SRRCTL of queue 0, the
// receive DMA control's bit 7 (TUNDRO_MDD_ENABLE_RX, cleared) and pool 0's split types (TUNDRO_PSRTYPE).
#define TUNDRO_EITR0 0x00900u
#define TUNDRO_EITR0_COALESCE 0x00000080u
#define TUNDRO_RSCCTL0 0x0102Cu
#define TUNDRO_RSCCTL_ENABLE 0x00000001u
#define TUNDRO_RSC_CTRL 0x12000u
#define TUNDRO_RSC_CTRL_ON 0x00000001u
#define TUNDRO_RSC_CTRL_OFF 0x00000002u
#define TUNDRO_SRRCTL_HEADER_SPLIT 0x02000000u
#define TUNDRO_RX_DMA_CTRL_COALESCE_OFF 0x00000080u
#define TUNDRO_PSRTYPE_COALESCE 0x00000110u
// ---- PF/VF mailbox, PF side (n: the VF number, 0 to 63) ----------------------------------------------------
// ---- PF/VF mailbox and the VF's own registers, VF side (the VF's register map) ------------------------------
// The VF's queue q registers (receive at 0x1000 + 0x40 q, transmit at 0x2000 + 0x40 q).
// The VF's counters.
// The bypass controller's three lines on the SDP pins (clock and data out driven, data in read): SDP7,
// SDP0 and SDP6 on the t102, SDP2, SDP0 and SDP1 on the t104; the other levels and directions are named
// above.
#define TUNDRO_ESDP_SDP6 0x00000040u
#define TUNDRO_ESDP_SDP7 0x00000080u
#define TUNDRO_ESDP_SDP2_DIR 0x00000400u
#define TUNDRO_ESDP_SDP3_DIR 0x00000800u
#define TUNDRO_ESDP_SDP6_DIR 0x00004000u
#define TUNDRO_ESDP_SDP7_DIR 0x00008000u
// The bypass controller's command word, sent most significant bit first: bits 31:30 the command, bit
// 29 write enable. Command 0 is the control register: six 2-bit event-action fields (event type 0 at
// bits 1:0, types 1-5 at 5:4 ... 13:12), bits 3:2 the status, bit 14 watchdog enable, bits 18:16 the
// watchdog timeout code; command 1 a second control register; command 2 an EEPROM byte: address in
// bits 15:8, data in 7:0, bit 16 a write.
#define TUNDRO_BYPASS_CMD_MASK 0xC0000000u
#define TUNDRO_BYPASS_CMD_SHIFT 30u
#define TUNDRO_BYPASS_CTL0_CMD 0x00000000u
#define TUNDRO_BYPASS_CTL1_CMD 0x40000000u
#define TUNDRO_BYPASS_EEPROM_CMD 0x80000000u
#define TUNDRO_BYPASS_WE 0x20000000u
#define TUNDRO_BYPASS_STATUS_MASK 0x0000000Cu
#define TUNDRO_BYPASS_CTL0_COMPARE_MASK 0x00073FF0u // timeout code and event types 1-5 (bits 13:4)
#define TUNDRO_BYPASS_CTL1_COMPARE_MASK 0x03FFFFFFu
#define TUNDRO_BYPASS_WDT_ENABLE 0x00004000u
#define TUNDRO_BYPASS_WDT_TIMEOUT_MASK 0x00070000u
#define TUNDRO_BYPASS_WDT_TIMEOUT_SHIFT 16u
#define TUNDRO_BYPASS_EEPROM_WRITE 0x00010000u
#define TUNDRO_BYPASS_EEPROM_ADDR_MASK 0x0000FF00u
#define TUNDRO_BYPASS_EEPROM_ADDR_SHIFT 8u
#define TUNDRO_BYPASS_EEPROM_DATA_MASK 0x000000FFu
// ---- Streamsort flow filters (t102 on) ---------------------------------------------------------------------
// Control: bits 1:0 the table-size code, bit 3 initialisation done, bits 14:8 the drop queue, bit 15 the
// drop queue's enable (fourth generation), bit 22 tunnel mode; the set-ups add their fixed bits.
#define TUNDRO_STSRCTRL 0x0EE00u
#define TUNDRO_STSRCTRL_INIT_DONE 0x00000008u
#define TUNDRO_STSRCTRL_SIZE_CODE_MAX 3u // bits 1:0: the table-size code
#define TUNDRO_STSRCTRL_DROP_QUEUE_SHIFT 8u
#define TUNDRO_STSRCTRL_DROP_QUEUE_MASK 0x00007F00u
#define TUNDRO_STSRCTRL_DROP_ENABLE 0x00008000u
#define TUNDRO_STSRCTRL_TUNNEL 0x00400000u
#define TUNDRO_STSRCTRL_SIGNATURE_SETUP 0x4A060000u
#define TUNDRO_STSRCTRL_PERFECT_SETUP 0x4A067F30u
// The flow fields of a command: tunnel fields, address words, ports, flexible bytes and VLAN, the hash.
#define TUNDRO_STSRINNERMAC 0x0EE0Cu
#define TUNDRO_STSRTUNNEL 0x0EE10u
#define TUNDRO_STSRTUNNEL_TYPE_SET 0x80000000u
#define TUNDRO_STSRTNIVNI 0x0EE14u
#define TUNDRO_STSRADDRB 0x0EE18u
#define TUNDRO_STSRADDRA 0x0EE1Cu
#define TUNDRO_STSRPORT 0x0EE20u
#define TUNDRO_STSRPORT_B_SHIFT 16u
#define TUNDRO_STSRVLAN 0x0EE24u
#define TUNDRO_STSRVLAN_FLEX_SHIFT 16u
#define TUNDRO_STSRHASH 0x0EE28u
#define TUNDRO_STSRHASH_SOFT_ID_SHIFT 16u
// Command: bits 1:0 the command (read non-zero while busy), bit 2 the queried entry exists, bit 8 clears
// the tables' hardware state, from bit 5 the flow type, bits 22:16 the queue, bit 23 flow-type bit 4,
// bits 31:24 the pool; an add carries 0x8809 (0x8A09 for the drop queue 127).
#define TUNDRO_STSRCMD 0x0EE2Cu
#define TUNDRO_STSRCMD_CMD_MASK 0x00000003u
#define TUNDRO_STSRCMD_ADD_FLOW 0x00000001u
#define TUNDRO_STSRCMD_REMOVE_FLOW 0x00000002u
#define TUNDRO_STSRCMD_QUERY_FLOW 0x00000003u
#define TUNDRO_STSRCMD_FILTER_VALID 0x00000004u
#define TUNDRO_STSRCMD_CLEARHT 0x00000100u
#define TUNDRO_STSRCMD_FLOW_TYPE_SHIFT 5u
#define TUNDRO_STSRCMD_QUEUE_SHIFT 16u
#define TUNDRO_STSRCMD_FLOW_FLAG 0x00800000u
#define TUNDRO_STSRCMD_POOL_SHIFT 24u
#define TUNDRO_STSRCMD_ADD 0x00008809u
#define TUNDRO_STSRCMD_ADD_DROP 0x00008A09u
#define TUNDRO_STSR_DROP_QUEUE 127u
#define TUNDRO_STSRFREE 0x0EE38u
#define TUNDRO_STSRADDRAMASK 0x0EE3Cu
#define TUNDRO_STSRADDRBMASK 0x0EE40u
#define TUNDRO_STSRPORTMASK 0x0EE44u
#define TUNDRO_STSRPORTMASK2 0x0EE48u
#define TUNDRO_STSRPORTMASK3 0x0EE78u // fourth generation
// Statistics read and dropped after a re-initialisation.
#define TUNDRO_STSRLEN 0x0EE4Cu
#define TUNDRO_STSRUSTAT 0x0EE50u
#define TUNDRO_STSRFSTAT 0x0EE54u
#define TUNDRO_STSRMATCH 0x0EE58u
#define TUNDRO_STSRMISS 0x0EE5Cu
#define TUNDRO_STSRHKEY 0x0EE68u
#define TUNDRO_STSRSKEY 0x0EE6Cu
#define TUNDRO_STSR_BUCKET_KEY 0x3DAD14E2u
#define TUNDRO_STSR_SIGNATURE_KEY 0x174D3614u
// Input mask: 0x01 VLAN id, 0x02 VLAN priority, 0x04 pool, 0x08 layer-4 ports, 0x10 flexible bytes not
// compared; 0x20 always set; 0x40 tunnel mode.
#define TUNDRO_STSRM 0x0EE70u
#define TUNDRO_STSRM_VLANID 0x01u
#define TUNDRO_STSRM_VLANP 0x02u
#define TUNDRO_STSRM_POOL 0x04u
#define TUNDRO_STSRM_L4P 0x08u
#define TUNDRO_STSRM_FLEX 0x10u
#define TUNDRO_STSRM_DIPV6 0x20u
#define TUNDRO_STSRM_TUNNEL 0x40u
#define TUNDRO_STSRADDRMASK2 0x0EE74u
// ---- five-tuple, EtherType, BCN and FCoE receive filters (t102 on) ----------------------------------------
// Five-tuple filter i (0-127): the two address words, the two ports (bits 15:0 and 31:16), the control
// (bits 1:0, 4:2, 29:25, bit 30 programmed, bit 31) and the queue word (bits 27:21).
#define TUNDRO_SAQF(i) (0x0E000u + 4u * (i))
#define TUNDRO_DAQF(i) (0x0E200u + 4u * (i))
#define TUNDRO_SDPQF(i) (0x0E400u + 4u * (i))
#define TUNDRO_FTQF(i) (0x0E600u + 4u * (i))
#define TUNDRO_L34TIMIR(i) (0x0E800u + 4u * (i))
#define TUNDRO_SDPQF_PORT1_SHIFT 16u
#define TUNDRO_FTQF_BITS0_1_MASK 0x00000003u
#define TUNDRO_FTQF_BITS2_4_SHIFT 2u
#define TUNDRO_FTQF_BITS2_4_MASK 0x0000001Cu
#define TUNDRO_FTQF_BITS25_29_SHIFT 25u
#define TUNDRO_FTQF_BITS25_29_MASK 0x3E000000u
#define TUNDRO_FTQF_PROGRAMMED 0x40000000u
#define TUNDRO_FTQF_BIT31 0x80000000u
#define TUNDRO_L34TIMIR_QUEUE_SHIFT 21u
#define TUNDRO_L34TIMIR_QUEUE_MASK 0x0FE00000u
// EtherType filter f (0-7): bits 15:0 the EtherType, bit 27 FCoE, bit 28 BCN, bit 31 enable; its queue
// register: bits 22:16 the queue, bit 26 low priority, bit 31 queue enable.
#define TUNDRO_ETQS(f) (0x0EC00u + 4u * (f))
#define TUNDRO_ETQF_BCN_FILTER 0x80008886u // EtherType 0x8886, enabled
#define TUNDRO_ETQF_BCN_FILTER_EXTRAS 0x90008886u
#define TUNDRO_ETQF_FCOE_FILTER 0x88008906u // EtherType 0x8906 with bits 27 and 31
#define TUNDRO_ETQF_FCOE_DISABLE_MASK 0x77FF76F9u
#define TUNDRO_ETQF_FCOE_INDEX 2u
#define TUNDRO_ETQS_QUEUE_SHIFT 16u
#define TUNDRO_ETQS_QUEUE_MASK 0x007F0000u
#define TUNDRO_ETQS_LOW_PRIORITY 0x04000000u
#define TUNDRO_ETQS_QUEUE_ENABLE 0x80000000u
#define TUNDRO_ETHERTYPE_BCN 0x8886u
// Congestion notification: the EtherType in bits 31:16 of 0x8B00, and the control 0x4A90 (bit 31, bits 7:0).
#define TUNDRO_BCN_ETYPE 0x08B00u
#define TUNDRO_BCN_ETYPE_VALUE 0x88860000u
#define TUNDRO_BCN_CTRL 0x04A90u
#define TUNDRO_BCN_CTRL_CLEAR_MASK 0x800000FFu
#define TUNDRO_BCN_CTRL_ENABLE_BITS 0x000000FFu
// FCoE receive control (bit 0 redirection, 3 legacy mode) and its redirection table (8 entries; from the
// t105 on the entries that lie below the Streamsort registers, which start at TUNDRO_STSRCTRL).
#define TUNDRO_FCRECTL 0x0ED00u
#define TUNDRO_FCRECTL_ENABLE 0x00000001u
#define TUNDRO_FCRECTL_LEGACY 0x00000003u
#define TUNDRO_FCRETA(i) (0x0ED10u + 4u * (i))
#define TUNDRO_FCRETA_ENTRIES 8u
#define TUNDRO_FCRETA_ENTRIES_T105 ((TUNDRO_STSRCTRL - TUNDRO_FCRETA(0)) / 4u)
#define TUNDRO_FCRETA_QUEUE_MASK 0x7u
// ---- Lanseal and IPsec offloads (t102 on) ----------------------------------------------------------------
// The security transmit controls (the receive control is TUNDRO_SECRXCTRL): IPsec enabling writes 4 and
// 0x15, Lanseal enabling 0.
#define TUNDRO_SECTXCTRL 0x08800u
#define TUNDRO_SECTXCTRL_IPSEC 0x00000004u
#define TUNDRO_SECTXBUFFAF 0x08808u
#define TUNDRO_SECTXBUFFAF_IPSEC 0x00000015u
// Lanseal transmit: control (bits 1:0 protect mode, bit 5 include the identifier, bits 7:6 clear, bits
// 31:8 the threshold), identifier low and high, the association (bits 3:2 = 2, bit 4 the second one),
// the packet number (byte-swapped) and the key words.
#define TUNDRO_LSECTXCTRL 0x08A04u
#define TUNDRO_LSECTXCTRL_MODE_MASK 0x00000003u
#define TUNDRO_LSECTXCTRL_INCLUDE_SCI 0x00000020u
#define TUNDRO_LSECTXCTRL_THRESHOLD_MASK 0xFFFFFF00u
#define TUNDRO_LSECTXSCL 0x08A08u
#define TUNDRO_LSECTXSCH 0x08A0Cu
#define TUNDRO_LSECTXSA 0x08A10u
#define TUNDRO_LSECTXSA_AN0 0x00000008u
#define TUNDRO_LSECTXSA_SELECT 0x00000010u
#define TUNDRO_LSECTXPN0 0x08A14u
#define TUNDRO_LSECTXKEY0(n) (0x08A1Cu + 4u * (n))
// Lanseal receive: control (bits 3:2 validate mode, 5:4 cleared, bits 6 and 7), identifier low and high
// (port in 31:16), association 0 (bits 1:0 number, bit 2 valid), 0x8F14, packet number 0 and key words.
#define TUNDRO_LSECRXCTRL 0x08F04u
#define TUNDRO_LSECRXCTRL_MODE_SHIFT 2u
#define TUNDRO_LSECRXCTRL_MODE_MASK 0x0000000Cu
#define TUNDRO_LSECRXCTRL_BITS4_5 0x00000030u
#define TUNDRO_LSECRXCTRL_BIT6 0x00000040u
#define TUNDRO_LSECRXCTRL_BIT7 0x00000080u
#define TUNDRO_LSECRXSCL 0x08F08u
#define TUNDRO_LSECRXSCH 0x08F0Cu
#define TUNDRO_LSECRXSCH_PORT_SHIFT 16u
#define TUNDRO_LSECRXSA0 0x08F10u
#define TUNDRO_LSECRXSA0_NUMBER_MASK 0x00000003u
#define TUNDRO_LSECRXSA0_VALID 0x00000004u
#define TUNDRO_LSECRXSA1 0x08F14u
#define TUNDRO_LSECRXPN0 0x08F18u
#define TUNDRO_LSECRXPN0_FIRST 0x01000000u // packet number 1, byte-swapped
#define TUNDRO_LSECRXKEY0(n) (0x08F20u + 4u * (n))
#define TUNDRO_LSEC_KEY_WORDS 4u
// IPsec transmit table: index (bit 0 engine enable, bits 12:3 entry, bit 30 read, bit 31 write strobe),
// salt and key words.
#define TUNDRO_IPSTXIDX 0x08900u
#define TUNDRO_IPSTXSALT 0x08904u
#define TUNDRO_IPSTXKEY(n) (0x08908u + 4u * (n))
// IPsec receive tables: index (bit 0 engine enable, bits 2:1 the table, bits 12:3 entry, strobes as
// above), address words (byte-swapped), SPI (byte-swapped), the SPI entry's address index, key words,
// salt and the key entry's mode (bit 0 valid, bit 2 mode non-zero, bit 3 mode 2, bit 4 the mode flag).
#define TUNDRO_IPSRXIDX 0x08E00u
#define TUNDRO_IPSRXIPADDR(n) (0x08E04u + 4u * (n))
#define TUNDRO_IPSRXSPI 0x08E14u
#define TUNDRO_IPSRXIPIDX 0x08E18u
#define TUNDRO_IPSRXKEY(n) (0x08E1Cu + 4u * (n))
#define TUNDRO_IPSRXSALT 0x08E2Cu
#define TUNDRO_IPSRXMOD 0x08E30u
#define TUNDRO_IPSRXMOD_VALID 0x00000001u
#define TUNDRO_IPSRXMOD_MODE 0x00000004u
#define TUNDRO_IPSRXMOD_MODE2 0x00000008u
#define TUNDRO_IPSRXMOD_FLAG 0x00000010u
#define TUNDRO_IPS_ENABLE 0x00000001u
#define TUNDRO_IPS_TABLE_MASK 0x00000006u
#define TUNDRO_IPS_INDEX_SHIFT 3u
#define TUNDRO_IPS_INDEX_MASK 0x00001FF8u
#define TUNDRO_IPS_READ 0x40000000u
#define TUNDRO_IPS_WRITE 0x80000000u
#define TUNDRO_IPS_TABLE_ADDRESS 0x2u // the table select values, in place
#define TUNDRO_IPS_TABLE_SPI 0x4u
#define TUNDRO_IPS_TABLE_KEY 0x6u
#define TUNDRO_IPS_ADDRESS_ENTRIES 128u
#define TUNDRO_IPS_SA_ENTRIES 1024u
// Descriptor rings of the data path. A receive queue's block is R(q) (0x01000 + 0x40 q below 64,
// 0x0D000 + 0x40 (q - 64) above); a transmit queue's 0x06000 + 0x40 q for every queue. The queue
// control registers are TUNDRO_RXQC(n) / TUNDRO_TXQC(n).
// Receive split and size control: its own bank for queues 0-15, inside the queue block from 16 on.
// TUNDRO_MDD_ENABLE_TX (0x04A80) is also the transmit DMA control: bit 0 enables the transmitter.
// MAC control bits the transmit defaults set: CRC insertion (bit 2) and padding (bit 10).
// Filter control bits the receive defaults set: bit 1 and broadcast/promiscuous bits 8-10.
// Pool offload control of pool n: accept untagged, broadcast and multicast (bits 24, 27, 28).
// The transmit queue-change register and its status.
// Statistics the data path accumulates: CRC errors, total packets received and sent.
// ---- IEEE 1588 time synchronisation (t102 on) -------------------------------------------------------------
// Stamp controls: bit 0 a stamp is latched, bit 4 stamping enabled; each stamp's high word releases it.
// EtherType filter 0 (TUNDRO_ETQF) takes the time-sync frames (EtherType 0x88F7, bits 30 and 31) while
// stamping is on.
// Extended interrupt registers: cause set, auto-clear, mask set, general control and throttling.
#define TUNDRO_EICS 0x00808u
#define TUNDRO_EIAC 0x00810u
#define TUNDRO_EIMS 0x00880u
#define TUNDRO_GPIE_MSIX_MODE 0x00000010u  // the MSI-X interrupt mode
#define TUNDRO_GPIE_PBA_SUPPORT 0x80000000u // pending bits of masked vectors kept in PBACL
#define TUNDRO_GPIE_EIAME 0x40000000u       // auto-mask enable
#define TUNDRO_PBACL 0x11068u // MSI-X pending bits of the first 32 vectors
// Queue rings: transmit base low/high at 0x6000 + 64 n, receive at 0x1000 + 64 n (queues 64 on at
// 0xD000 + 64 (n - 64)).
#define TUNDRO_TDBAL(n) (0x06000u + 64u * (n))
#define TUNDRO_TDBAH(n) (0x06004u + 64u * (n))
#define TUNDRO_RDBAL(n) ((n) < 64u ? 0x01000u + 64u * (n) : 0x0D000u + 64u * ((n) - 64u))
#define TUNDRO_RDBAH(n) ((n) < 64u ? 0x01004u + 64u * (n) : 0x0D004u + 64u * ((n) - 64u))
// Further read/write registers the diagnostics register test exercises (no other code uses them).
#define TUNDRO_RW_05008 0x05008u
#define TUNDRO_RW_03D04 0x03D04u
#define TUNDRO_RW_04298 0x04298u
#define TUNDRO_RW_11010 0x11010u
#define TUNDRO_RW_0F630 0x0F630u
// The packet buffers' ECC control: while bit 0 is set a read of the buffer gives 0 (receive, transmit).
#define TUNDRO_RX_BUFFER_ECC_CTRL 0x03F70u
#define TUNDRO_TX_BUFFER_ECC_CTRL 0x0CF70u
#define TUNDRO_BUFFER_ECC_ON 0x1u
// Firmware status bits that must read 0x8000 (valid, no error or reset pending) once the firmware has
// loaded the NVM at power-on.
#define TUNDRO_FW_STATUS_AUTOLOAD_MASK 0x0DF88040u
// Receive filter control (TUNDRO_RW_05008): bits 9:8 the NFS version the packet-type recognition takes
// (10b: version 4).
#define TUNDRO_RW_05008_NFS_VERSION_MASK 0x00000300u
#define TUNDRO_RW_05008_NFS_VERSION_4 0x00000200u
// Receive write-back words as HwaReceiveDataAndDescriptorOnQueue hands them over: the advanced form's
// packet-type word (0) and status/error word (2), the legacy form's status/error word (3).
#define TUNDRO_RXD_ADV_TYPE_WORD 0u
#define TUNDRO_RXD_ADV_STATUS_WORD 2u
#define TUNDRO_RXD_LEGACY_STATUS_WORD 3u
#define TUNDRO_RXD_PKTTYPE_SCTP 0x00000400u // advanced word 0: an SCTP frame
#define TUNDRO_RXD_PKTTYPE_NFS 0x00000800u  // advanced word 0: an NFS frame (RPC on port 2049)
#define TUNDRO_RXD_STAT_L4CS 0x00000020u    // the layer-4 checksum (or SCTP CRC) was checked
#define TUNDRO_RXD_STAT_IPCS 0x00000040u    // the IPv4 header checksum was checked
#define TUNDRO_RXD_LEGACY_ERR_IPE 0x00008000u // legacy word 3: the IPv4 header checksum was wrong
#define TUNDRO_RXD_ADV_ERR_L4E 0x40000000u    // advanced word 2: the layer-4 checksum or SCTP CRC was wrong
