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
#define TUNDRO_SWFW_FLASH 0x1u
#define TUNDRO_SWFW_MNG 0x400u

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
#define TUNDRO_STATUS_PORT1 0x4u          // STATUS bit 2: the second port
#define TUNDRO_LED_MODE_LINK_ACTIVE 0x4u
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
#define TUNDRO_MDD_ENABLE_TX 0x04A80u
#define TUNDRO_MDD_ENABLE_TX_BITS 0x00000060u
#define TUNDRO_MDD_ENABLE_RX 0x02F00u
#define TUNDRO_MDD_ENABLE_RX_BITS 0x30000000u
#define TUNDRO_MRQC 0x05818u
#define TUNDRO_MRQC_MODE_MASK 0xFu
#define TUNDRO_MDD_REPORT_TX(i) (0x08130u + 4u * (i))
#define TUNDRO_MDD_REPORT_RX(i) (0x02FB0u + 4u * (i))
#define TUNDRO_OCFAB_CTRL 0x11144u
#define TUNDRO_OCFAB_CTRL_BUSY 0x80000000u
#define TUNDRO_OCFAB_CTRL_ADDR_MASK 0x0FFFFFFFu
#define TUNDRO_OCFAB_CTRL_TYPE_SHIFT 28u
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
// ---- the t102 link pipeline, reset and start ------------------------------------------------------------
// Autoneg control (TUNDRO_AUTOC): the link mode select (LMS) and what each mode offers.
#define TUNDRO_AUTOC_LMS_MASK 0x0000E000u
#define TUNDRO_AUTOC_LMS_1G_LINK_NO_AN 0x00000000u
#define TUNDRO_AUTOC_LMS_10G_LINK_NO_AN 0x00002000u
#define TUNDRO_AUTOC_LMS_1G_AN 0x00004000u
#define TUNDRO_AUTOC_LMS_10G_SERIAL 0x00006000u
#define TUNDRO_AUTOC_LMS_KX4_KX_KR 0x00008000u
#define TUNDRO_AUTOC_LMS_SGMII_1G_100M 0x0000A000u
#define TUNDRO_AUTOC_LMS_KX4_KX_KR_1G_AN 0x0000C000u
#define TUNDRO_AUTOC_LMS_KX4_KX_KR_SGMII 0x0000E000u
#define TUNDRO_AUTOC_LMS_TOGGLE 0x00008000u // the mode's top bit, flipped to restart the pipeline
#define TUNDRO_AUTOC_1G_PMA_PMD 0x00000200u // set: KX/BX, clear: the module's 1G
#define TUNDRO_AUTOC_10G_PMA_PMD_MASK 0x00000180u
#define TUNDRO_AUTOC_10G_XAUI 0x00000000u
#define TUNDRO_AUTOC_10G_KX4 0x00000080u
#define TUNDRO_AUTOC_10G_CX4 0x00000100u
#define TUNDRO_AUTOC_KR_SUPP 0x00010000u
#define TUNDRO_AUTOC_KX_SUPP 0x40000000u
#define TUNDRO_AUTOC_KX4_SUPP 0x80000000u
#define TUNDRO_AUTOC_KX4_KX_KR_SUPP (TUNDRO_AUTOC_KX4_SUPP | TUNDRO_AUTOC_KX_SUPP | TUNDRO_AUTOC_KR_SUPP)
#define TUNDRO_LINKS_KX_AN_COMP 0x80000000u // bit 31: KX/KX4/KR auto-negotiation complete
// Autoneg control 2: the 10G serial PMA/PMD and the link-disable bits.
#define TUNDRO_AUTOC2 0x042A8u
#define TUNDRO_AUTOC2_10G_SERIAL_MASK 0x00030000u
#define TUNDRO_AUTOC2_10G_KR 0x00000000u
#define TUNDRO_AUTOC2_10G_SFI 0x00020000u
#define TUNDRO_AUTOC2_LINK_DISABLE_MASK 0x70000000u
#define TUNDRO_AUTOC2_LINK_DISABLE_ON_D3 0x50000000u // bits 28 and 30
#define TUNDRO_AUTOC2_UPPER_MASK 0xFFFF0000u
// AN link-partner ability: bits 19:16 the negotiation state (non-zero once negotiation has started).
#define TUNDRO_ANLP1 0x042B0u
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
// The software/firmware resource the DOVI firmware shares the link registers under.
#define TUNDRO_SWFW_MAC_CSR_DOVI 0x100u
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
