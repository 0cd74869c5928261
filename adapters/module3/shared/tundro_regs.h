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
#define TUNDRO_LINKS_AN_COMPLETE_T101 0x80000000u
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
// Version words.
#define TUNDRO_NVM_VERSION_WORD_T101 0x2Au
#define TUNDRO_NVM_VERSION_29 0x29u
#define TUNDRO_NVM_VERSION_2A 0x2Au
#define TUNDRO_NVM_ZIZARE_ID_LOW 0x2Du
#define TUNDRO_NVM_ZIZARE_ID_HIGH 0x2Eu
#define TUNDRO_NVM_ZIZARE_ID_SWAPPED 0x8000u // word 0x2E bit 15: word 0x2D is the low half
#define TUNDRO_NVM_VERSION_SECTION_17 0x17u
#define TUNDRO_NVM_SECTION_17_WORD_A 0x83u
#define TUNDRO_NVM_SECTION_17_WORD_B 0x84u
#define TUNDRO_NVM_VERSION_SECTION_1B 0x1Bu
#define TUNDRO_NVM_SECTION_1B_KIND 3u
// Words an image write carries over from the device.
#define TUNDRO_NVM_LAN_CORE0_PTR 0x09u
#define TUNDRO_NVM_LAN_CORE1_PTR 0x0Au
#define TUNDRO_NVM_SAN_MAC_BLOCK_PTR 0x37u // three words per port, port 0 first
#define TUNDRO_NVM_SAN_MAC_BLOCK_WORDS 6u
#define TUNDRO_NVM_DEVICE_BLOCK_WORDS 6u // the block word 0x28 points to
#define TUNDRO_NVM_WORD_04 0x04u
#define TUNDRO_NVM_WORD_05 0x05u
#define TUNDRO_NVM_WORD_0F 0x0Fu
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
// Extended interrupt registers: cause set, auto-clear, mask set, general control and throttling.
#define TUNDRO_EICS 0x00808u
#define TUNDRO_EIAC 0x00810u
#define TUNDRO_EIMS 0x00880u
#define TUNDRO_GPIE 0x00898u
#define TUNDRO_GPIE_MSIX_MODE 0x00000010u  // the MSI-X interrupt mode
#define TUNDRO_GPIE_PBA_SUPPORT 0x80000000u // pending bits of masked vectors kept in PBACL
#define TUNDRO_GPIE_EIAME 0x40000000u       // auto-mask enable
#define TUNDRO_EITR(n) (0x00900u + 4u * (n))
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
