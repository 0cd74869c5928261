// PHY registers, bits and identifiers that the generic PHY layer of the gigabit shared code uses: the
// clause-22 standard registers, the vendor registers of each PHY family, the paging conventions, and
// the PHY identifiers (register 2 in bits 31:16, register 3 without its revision in bits 15:0).
//
// The simulated PHYs (sim/models/gbe/gbe_phy_ids.h) carry the same identifiers; they cannot include
// this header, so a test holds the two lists together. machines/README.md lists the values.
#pragma once
#include "hwatypes.h"

// ---- register offsets as the paged accessors take them ----------------------------------------------------
// Most families: page << 5 | register. QRD also carries register bits above 31 in bits 21 up; QWK and
// QMO put the page (or the MMD device) in bits 16 up.
#define VESK_PHY_REG_MASK 0x1Fu
#define VESK_PHY_PAGE_SHIFT 5
#define VESK_PHY_UPPER_REG_SHIFT 16  // QRD: register bits 5 up travel in bits 21 up
#define VESK_PHY_MAX_UNPAGED_REG 15u // offsets up to here need no page select
#define VESK_PHY_OFFSET(page, reg) ((static_cast<u32>(page) << VESK_PHY_PAGE_SHIFT) | (reg))
#define VESK_PHY_WIDE_PAGE_SHIFT 16    // QWK page, QMO MMD device
#define VESK_PHY_WIDE_REG_MASK 0xFFFFu // QWK and QMO register
#define VESK_PHY_MMD_DEVICE_MASK 0xFFu // QMO: bits 16-23 of the offset

// ---- standard registers (clause 22) -----------------------------------------------------------------------
#define VESK_PHY_CONTROL 0x00u
#define VESK_PHY_CONTROL_SPEED_1000 0x0040u
#define VESK_PHY_CONTROL_FULL_DUPLEX 0x0100u
#define VESK_PHY_CONTROL_RESTART_AUTONEG 0x0200u
#define VESK_PHY_CONTROL_POWER_DOWN 0x0800u
#define VESK_PHY_CONTROL_AUTONEG_ENABLE 0x1000u
#define VESK_PHY_CONTROL_SPEED_100 0x2000u
#define VESK_PHY_CONTROL_LOOPBACK 0x4000u
#define VESK_PHY_CONTROL_RESET 0x8000u

#define VESK_PHY_STATUS 0x01u
#define VESK_PHY_STATUS_LINK 0x0004u // latched low: the second of two reads tells the present state
#define VESK_PHY_STATUS_AUTONEG_COMPLETE 0x0020u

#define VESK_PHY_ID1 0x02u
#define VESK_PHY_ID2 0x03u
#define VESK_PHY_ID2_REVISION_MASK 0x000Fu
#define VESK_PHY_ID_SHIFT 16
#define VESK_PHY_ID_ABSENT 0xFFFFFFF0u // both registers read all ones: nothing answered

#define VESK_PHY_AUTONEG_ADV 0x04u
#define VESK_PHY_ADV_10_HALF 0x0020u
#define VESK_PHY_ADV_10_FULL 0x0040u
#define VESK_PHY_ADV_100_HALF 0x0080u
#define VESK_PHY_ADV_100_FULL 0x0100u
#define VESK_PHY_ADV_SPEED_MASK 0x01E0u
#define VESK_PHY_ADV_PAUSE 0x0400u
#define VESK_PHY_ADV_ASM_PAUSE 0x0800u

#define VESK_PHY_LP_ABILITY 0x05u // the partner's page, in the layout of register 4

#define VESK_PHY_1000T_CTRL 0x09u
#define VESK_PHY_1000T_ADV_HALF 0x0100u
#define VESK_PHY_1000T_ADV_FULL 0x0200u
#define VESK_PHY_1000T_ADV_MASK 0x0300u
#define VESK_PHY_1000T_MS_VALUE 0x0800u  // master when manual master/slave is on
#define VESK_PHY_1000T_MS_ENABLE 0x1000u // manual master/slave

#define VESK_PHY_1000T_STATUS 0x0Au
#define VESK_PHY_1000T_REMOTE_RX_OK 0x1000u
#define VESK_PHY_1000T_LOCAL_RX_OK 0x2000u

// MMD registers reached through registers 13 and 14.
#define VESK_PHY_MMD_CTRL 0x0Du
#define VESK_PHY_MMD_CTRL_DATA 0x4000u // function: data, no post-increment (00b: address)
#define VESK_PHY_MMD_DATA 0x0Eu

// ---- speeds in phy.autoneg_advertised / phy.autoneg_allowed -----------------------------------------------
#define VESK_ADVERTISE_10_HALF 0x0001u
#define VESK_ADVERTISE_10_FULL 0x0002u
#define VESK_ADVERTISE_100_HALF 0x0004u
#define VESK_ADVERTISE_100_FULL 0x0008u
#define VESK_ADVERTISE_1000_HALF 0x0010u
#define VESK_ADVERTISE_1000_FULL 0x0020u
#define VESK_ADVERTISE_2500_HALF 0x0040u
#define VESK_ADVERTISE_2500_FULL 0x0080u
#define VESK_ADVERTISE_ALL_BUT_1000_HALF 0x002Fu
#define VESK_ADVERTISE_10_100 0x000Fu
#define VESK_ADVERTISE_10_ONLY 0x0003u

// ---- forced speed and duplex in mac.forced_link_mode ------------------------------------------------------
#define VESK_FORCED_10_HALF 0x01u
#define VESK_FORCED_10_FULL 0x02u
#define VESK_FORCED_100_HALF 0x04u
#define VESK_FORCED_100_FULL 0x08u
#define VESK_FORCED_HALF_DUPLEX (VESK_FORCED_10_HALF | VESK_FORCED_100_HALF)
#define VESK_FORCED_100 (VESK_FORCED_100_HALF | VESK_FORCED_100_FULL)

// ---- QEP family -------------------------------------------------------------------------------------------
#define VESK_QEP_PORT_CONFIG 16u
#define VESK_QEP_PORT_CONFIG_DOWNGEAR 0x0080u
#define VESK_QEP_PORT_STATUS 17u
#define VESK_QEP_PORT_STATUS_POLARITY 0x0002u
#define VESK_QEP_PORT_STATUS_MDIX 0x0800u
#define VESK_QEP_PORT_STATUS_SPEED_MASK 0xC000u
#define VESK_QEP_PORT_STATUS_SPEED_1000 0xC000u
#define VESK_QEP_PSCR 18u
#define VESK_QEP_PSCR_AUTO_MDIX 0x1000u
#define VESK_QEP_PSCR_FORCE_MDIX 0x2000u
#define VESK_QEP_LINK_DIAG 19u
#define VESK_QEP_LINK_DIAG_DOWNSHIFT 0x8000u
#define VESK_QEP_POWER_MGMT 25u
#define VESK_QEP_POWER_MGMT_D3_LPLU 0x0004u
#define VESK_QEP_PAGE_SELECT 31u // takes the whole offset: page << 5 | register
// Polarity of the four pairs at 1000 Mb/s (page 5, register 20).
#define VESK_QEP_POLARITY_1000 0x00B4u
#define VESK_QEP_POLARITY_1000_MASK 0x0078u
// Cable-length index of each pair (pages 141, 149, 165, 197, register 17), bits 9-15.
#define VESK_QEP_CABLE_PAIR_A 0x11B1u
#define VESK_QEP_CABLE_PAIR_B 0x12B1u
#define VESK_QEP_CABLE_PAIR_C 0x14B1u
#define VESK_QEP_CABLE_PAIR_D 0x18B1u
#define VESK_QEP_CABLE_INDEX_SHIFT 9
#define VESK_QEP_CABLE_INDEX_MAX 112u

// ---- M88 family (also the QOX, QNV, G138 and G129 PHYs) ---------------------------------------------------
#define VESK_M88_PHY_SPEC_CTRL 16u
#define VESK_M88_PSCR_POLARITY_REVERSAL 0x0002u
#define VESK_M88_PSCR_MDI_MASK 0x0060u
#define VESK_M88_PSCR_MDI_MDIX 0x0020u      // 01b: MDI-X
#define VESK_M88_PSCR_MDI_AUTO_1000 0x0040u // 10b: automatic for 1000BASE-T only
#define VESK_M88_PSCR_MDI_AUTO 0x0060u      // 11b: automatic
#define VESK_M88_PSCR_BIT11 0x0800u         // set by every setup; meaning left to the PHY
#define VESK_M88_PSCR_GEN2_FIELD_MASK 0x7000u
#define VESK_M88_PSCR_GEN2_FIELD 0x5000u // what the later-model setup puts in bits 12-14
#define VESK_M88_PHY_SPEC_STATUS 17u
#define VESK_M88_PSSR_POLARITY 0x0002u
#define VESK_M88_PSSR_DOWNSHIFT 0x0020u
#define VESK_M88_PSSR_MDIX 0x0040u
#define VESK_M88_PSSR_CABLE_INDEX_MASK 0x0380u
#define VESK_M88_PSSR_CABLE_INDEX_SHIFT 7
#define VESK_M88_PSSR_SPEED_MASK 0xC000u
#define VESK_M88_PSSR_SPEED_1000 0x8000u
#define VESK_M88_EXT_PHY_SPEC_CTRL 20u
#define VESK_M88_EPSCR_BITS_4_6 0x0070u
#define VESK_M88_EPSCR_FIELD_MASK 0x0F00u     // bits 8-11
#define VESK_M88_EPSCR_FIELD_DEFAULT 0x0100u  // bit 8
#define VESK_M88_EPSCR_FIELD_MASK_C0 0x0E00u  // bits 9-11 (id 0x01410CC0, revision 2)
#define VESK_M88_EPSCR_FIELD_VALUE_C0 0x0800u // bit 11
#define VESK_M88_PAGE_SELECT 22u
#define VESK_M88_DEBUG_ADDR 29u
#define VESK_M88_DEBUG_DATA 30u
#define VESK_M88_DSP_RESET_ADDR 0x001Du
#define VESK_M88_QOX_DEBUG_ADDR_VALUE 0x0003u // the id 0x01410CB1 setup's register 29 value
// Later models: page 7 holds the cable length (register 16 + PHY address) and its unit (register 21
// bit 10 set: metres, clear: centimetres); page 5 register 26 bits 7-9 a table index.
#define VESK_M88_CABLE_PAGE 7u
#define VESK_M88_CABLE_LENGTH_BASE 16u
#define VESK_M88_CABLE_UNIT 21u
#define VESK_M88_CABLE_UNIT_METRES 0x0400u
#define VESK_M88_CABLE_INDEX_PAGE 5u
#define VESK_M88_CABLE_INDEX_REG 26u
#define VESK_M88_CM_PER_METRE 100u

// DSP reset (register 30) and the FPGA platform PHY's register 24.
#define VESK_PHY_DSP_RESET_REG 30u
#define VESK_PHY_DSP_RESET_VALUE 0x00C1u
#define VESK_PHY_FPGA_REG 24u
#define VESK_PHY_FPGA_VALUE 0x4104u

// G138 register 20 as the M88 setup leaves it.
#define VESK_G138_EPSCR_SET 0x0020u
#define VESK_G138_EPSCR_CLEAR 0x001Cu
// G138 link stall: register 17 bits 10, 11, 14, 15 tested together; page 776 register 16 pulsed.
#define VESK_G138_STALL_STATUS_MASK 0xCC00u
#define VESK_G138_STALL_STATUS_VALUE 0x8C00u
#define VESK_G138_STALL_REG 0x6110u
#define VESK_G138_STALL_PULSE 0x0404u
#define VESK_G138_STALL_RELEASE 0x0400u

// ---- QEF family -------------------------------------------------------------------------------------------
#define VESK_QEF_STATUS 16u
#define VESK_QEF_STATUS_POLARITY 0x0100u
#define VESK_QEF_CTRL 17u
#define VESK_QEF_CTRL_AUTO_POLARITY_OFF 0x0010u
#define VESK_QEF_CTRL_FORCED_POLARITY 0x0020u
#define VESK_QEF_PMC 28u
#define VESK_QEF_PMC_MDIX 0x0020u
#define VESK_QEF_PMC_FORCE_CLEAR 0x00C0u // bits 6-7, cleared when forcing speed
#define VESK_QEF_LED_CTRL 27u // the I/O hubs drive their LEDs through it: on, off, or back to the PHY's own
#define VESK_QEF_LED_ON 0x0027u
#define VESK_QEF_LED_OFF 0x0026u
#define VESK_QEF_LED_RELEASE 0x0000u

// ---- G137 family (G137, G139, G132, G126) -----------------------------------------------------------------
#define VESK_G137_MDI_CTRL 18u
#define VESK_G137_MDI_MDIX 0x0200u
#define VESK_G137_MDI_AUTO 0x0400u
#define VESK_G137_MDI_MASK 0x0600u
#define VESK_G137_CFG 22u
#define VESK_G137_CFG_BIT15 0x8000u // set except on G139 and G132
#define VESK_G137_CFG_BITS_10_11 0x0C00u
#define VESK_G137_STATUS 26u
#define VESK_G137_STATUS_SPEED_MASK 0x0300u
#define VESK_G137_STATUS_SPEED_1000 0x0200u
#define VESK_G137_STATUS_POLARITY 0x0400u
#define VESK_G137_STATUS_MDIX 0x0800u
#define VESK_G137_CABLE_DIAG 31u
#define VESK_G137_CABLE_LENGTH_MASK 0x03FCu
#define VESK_G137_CABLE_LENGTH_SHIFT 2
#define VESK_G137_CABLE_UNKNOWN 0xFFu

// ---- hub PHYs: QOX and QRD pages, the wake-up window, QRD debug registers ---------------------------------
#define VESK_QRD_FIRST_ADDR1_PAGE 768u // first page served by PHY address 1 (selected as page 0)
#define VESK_PHY_PORT_CTRL_PAGE 769u
#define VESK_PHY_PORT_CTRL_REG 17u
#define VESK_PHY_PORT_CTRL_WAKEUP_ENABLE 0x0004u
#define VESK_PHY_PORT_CTRL_HOST_WAKEUP 0x0030u // bits 4-5, cleared while the window is open
#define VESK_PHY_WAKEUP_PAGE 800u
#define VESK_PHY_WAKEUP_ADDR_OPCODE 17u
#define VESK_PHY_WAKEUP_DATA_OPCODE 18u
#define VESK_QOX_PAGE_REG_ADDR2 22u // QOX at address 2 and QOX2 select the page here (the page itself)
#define VESK_QOX_ADDR1_REG 25u      // page-0 registers 25 and 31 live at address 1
#define VESK_QRD_DEBUG_ADDR 16u
#define VESK_QRD_DEBUG_ADDR_G138 29u
#define VESK_QRD_DEBUG_OFFSET_MASK 0x3Fu
#define VESK_QRD_DEBUG_REG_67 ((1u << 6) | 3u)
#define VESK_QRD_DEBUG_67_POWER_DOWN 0x7EFFu

// ---- QMO: 2500 Mb/s advertisement in MMD 7 register 0x0020 ------------------------------------------------
#define VESK_QMO_AN_MMD 7u
#define VESK_QMO_AN_2500_REG 0x0020u
#define VESK_QMO_AN_2500_OFFSET ((VESK_QMO_AN_MMD << VESK_PHY_WIDE_PAGE_SHIFT) | VESK_QMO_AN_2500_REG)
#define VESK_QMO_AN_2500_FULL 0x0080u

// ---- PHY identifiers --------------------------------------------------------------------------------------
// The makers' own PHYs. The G137 set is four consecutive ids, the G138 set three consecutive ids and one
// more.
#define VESK_QEP2_PHY_ID 0x2B6E0380u
#define VESK_QEP3_PHY_ID 0x2B6E03A0u
#define VESK_QEP3_PHY_ID_R1 0x2B6E03A1u // a qep_3 that reports bit 0 in its id (the g124 class lists it)
#define VESK_QEF_PHY_ID_0 0x2B6E0400u
#define VESK_QEF_PHY_ID_1 0x2B6E0410u
#define VESK_QEF_PHY_ID_2 0x2B6E0430u
#define VESK_QEF_PHY_ID_3 0x2B6E0470u
#define VESK_G138_PHY_ID_0 0x2B6E0540u
#define VESK_G138_PHY_ID_1 0x2B6E0550u
#define VESK_G138_PHY_ID_2 0x2B6E0560u
#define VESK_G138_PHY_ID_3 0x2B6E05A0u
#define VESK_G137_PHY_ID_0 0x2B6E0600u
#define VESK_G137_PHY_ID_1 0x2B6E0610u
#define VESK_G137_PHY_ID_2 0x2B6E0620u
#define VESK_G137_PHY_ID_3 0x2B6E0630u
#define VESK_G139_PHY_ID 0x2B6E0680u
#define VESK_G132_PHY_ID 0x2B6E06C0u
#define VESK_G126_PHY_ID 0x2B6E0700u
#define VESK_G126_PHY_ID_1 0x2B6E0710u // the g126 internal PHY's second id (g124-class PHY set-up)
#define VESK_QMO_PHY_ID 0x2B6E0800u
#define VESK_QEF_PHY_IDS VESK_QEF_PHY_ID_0, VESK_QEF_PHY_ID_1, VESK_QEF_PHY_ID_2, VESK_QEF_PHY_ID_3
#define VESK_G138_PHY_IDS VESK_G138_PHY_ID_0, VESK_G138_PHY_ID_1, VESK_G138_PHY_ID_2, VESK_G138_PHY_ID_3
#define VESK_G137_PHY_IDS VESK_G137_PHY_ID_0, VESK_G137_PHY_ID_1, VESK_G137_PHY_ID_2, VESK_G137_PHY_ID_3

// Third-party PHYs with the M88 register set.
#define VESK_G129_PHY_ID 0x01410C00u
#define VESK_M88_PHY_ID_0C20 0x01410C20u
#define VESK_M88_PHY_ID_0C30 0x01410C30u
#define VESK_M88_PHY_ID_0C50 0x01410C50u
#define VESK_M88_PHY_ID_0C90 0x01410C90u
#define VESK_QNV_PHY_ID 0x01410CA0u
#define VESK_QOX_PHY_ID 0x01410CB0u
#define VESK_QOX_PHY_ID_B1 0x01410CB1u // a QOX that reports bit 0 in its id
#define VESK_M88_PHY_ID_0CC0 0x01410CC0u
#define VESK_M88_PHY_ID_0CD0 0x01410CD0u // also the FPGA platform's PHY
#define VESK_M88_PHY_ID_0DC0 0x01410DC0u
#define VESK_M88_PHY_ID_0DD0 0x01410DD0u
#define VESK_M88_PHY_ID_0DF0 0x01410DF0u
#define VESK_M88_PHY_ID_0EA0 0x01410EA0u

// ---- hub PHY configuration: OEM bits, SMBus address, EMI window, LCD configuration ------------------------
#define VESK_HUB_OEM_BITS VESK_PHY_OFFSET(768u, 25u)
#define VESK_HUB_OEM_LPLU 0x0004u          // bit 2: low-power link-up
#define VESK_HUB_OEM_GBE_DISABLE 0x0040u   // bit 6
#define VESK_HUB_OEM_RESTART_AN 0x0400u    // bit 10: restart autonegotiation
#define VESK_HUB_SMBUS_ADDR VESK_PHY_OFFSET(768u, 26u)
#define VESK_HUB_SMBUS_ADDR_MASK 0x007Fu
#define VESK_HUB_SMBUS_ADDR_VALID 0x0080u  // bit 7
#define VESK_HUB_SMBUS_FREQ_LOW 0x0100u    // bit 8
#define VESK_HUB_SMBUS_ADDR_BIT9 0x0200u   // bit 9
#define VESK_HUB_SMBUS_FREQ_HIGH 0x1000u   // bit 12
#define VESK_HUB_LED_CONFIG VESK_PHY_OFFSET(768u, 30u)
#define VESK_HUB_SMBUS_CTRL VESK_PHY_OFFSET(769u, 23u)
#define VESK_HUB_SMBUS_CTRL_FORCE 0x0001u
#define VESK_HUB_PHY_REG_769_16 VESK_PHY_OFFSET(769u, 16u)
#define VESK_HUB_MDIO_SLOW 0x0400u // (769, 16) bit 10
#define VESK_HUB_PORT_GEN_CFG VESK_PHY_OFFSET(769u, 17u)
#define VESK_HUB_PORT_GEN_CFG_BIT4 0x0010u
#define VESK_HUB_PHY_REG_769_25 VESK_PHY_OFFSET(769u, 25u)
#define VESK_HUB_PHY_REG_770_16 VESK_PHY_OFFSET(770u, 16u)
#define VESK_HUB_LPI_CTRL VESK_PHY_OFFSET(772u, 20u)
#define VESK_HUB_LPI_CTRL_BIT12 0x1000u
#define VESK_HUB_PHY_REG_3_9 VESK_PHY_OFFSET(3u, 9u)
#define VESK_HUB_PHY_REG_2_30 VESK_PHY_OFFSET(2u, 30u)
#define VESK_HUB_COUNTER_PAGE 778u
#define VESK_HUB_EMI_ADDR 0x10u // page 0, register 16
#define VESK_HUB_EMI_DATA 0x11u // page 0, register 17
#define VESK_HUB_LCD_PAGE_ADDRESS 0x1Fu // an LCD pair with this address sets the page
// ---- the older MACs' PHYs: M88 speed and duplex as the g102 copies them into CTRL, and the qep PHY of
// the g107/g108 (its tuning registers are in vesk_g107.h)
#define VESK_M88_PSSR_DUPLEX 0x2000u
#define VESK_M88_PSSR_SPEED_100 0x4000u
#define VESK_QEP_PHY_ID 0x02A80380u
// ---- g124 class: M88 pages and scripts, qep_3 power management, EEE, EMI, SGMII reset
#define VESK_M88_PAGE_COPPER 0u
#define VESK_M88_PAGE_FIBER 1u
#define VESK_M88_PAGE_MAC_SPEC 2u  // page 2 register 16: media mode in bits 9:7
#define VESK_M88_PAGE_EEE 18u      // the g128's EEE set-up (register 0 bit 0)
#define VESK_M88_PAGE_SCRIPT 0xFFu // the first page of the M88E1512/M88E1543 scripts
#define VESK_M88_MAC_SPEC_CTRL 16u
#define VESK_M88_MEDIA_MODE_MASK 0x0380u
#define VESK_M88_MEDIA_MODE_SHIFT 7
#define VESK_M88_MEDIA_COPPER_SGMII_AUTO 2u
#define VESK_M88_MEDIA_COPPER_1000BX_AUTO 3u
#define VESK_M88_EEE_CTRL_ENABLE 0x0001u
#define VESK_SGMII_PHY_CTRL 0x1Bu
#define VESK_SGMII_PHY_CTRL_RESET_VALUE 0x8084u
#define VESK_QEP_POWER_MGMT_D0_LPLU 0x0002u // register 25 bit 1
#define VESK_EMI_ADDR 16u
#define VESK_EMI_DATA 17u
#define VESK_MMD_AN 7u
#define VESK_MMD_EEE_ADV 60u // MMD 7 register 60
#define VESK_MMD_EEE_ADV_100 0x0002u
#define VESK_MMD_EEE_ADV_1000 0x0004u
#define VESK_MMD_PCS 3u
#define VESK_MMD_PCS_STATUS1 1u // MMD 3 register 1
#define VESK_MMD_PCS_STATUS1_LPI_MASK 0x0C00u // bits 11:10: receive/transmit LPI received
#define VESK_PHY_VENDOR_M88 0x0141u // register 2 of the M88-family PHYs

// ---- hub link power: K1 over Duvlink, lock loss, PHY power states -------------------------------------------
#define VESK_DVLK_DIAG 3u                 // Duvlink register 3
#define VESK_DVLK_DIAG_GIG_DOWNSHIFT 0x1000u // bit 12: pulsed by the gigabit downshift workaround
#define VESK_DVLK_K1_CONFIG 7u            // Duvlink register 7
#define VESK_DVLK_K1_ENABLE 0x0002u       // bit 1
#define VESK_HUB_PM_CTRL VESK_PHY_OFFSET(770u, 17u)     // power-management control
#define VESK_HUB_PM_CTRL_K1_ENABLE 0x4000u              // bit 14
#define VESK_HUB_LINK_STALL VESK_PHY_OFFSET(770u, 19u)  // link-stall control; qep_3: lock-loss status
#define VESK_HUB_LINK_STALL_LOCK_LOSS 0x0002u           // bit 1 (qep_3)
#define VESK_HUB_LINK_STALL_K1_LINK 0x0100u             // written with link
#define VESK_HUB_LINK_STALL_K1_NO_LINK 0x4100u          // written without link
#define VESK_HUB_VR_CTRL VESK_PHY_OFFSET(776u, 18u)     // voltage regulator
#define VESK_HUB_VR_CTRL_MODE_MASK 0x0300u              // bits 9:8
#define VESK_HUB_VR_CTRL_SHUTDOWN 0x0200u               // 10b: shut down
#define VESK_QRD_POWERDOWN_OEM_VALUE 0x0444u            // written to the OEM bits by the qrd power-down
#define VESK_G138_PHY_STATUS_2 17u                      // g138 register 17
#define VESK_G138_K1_OFF_MASK 0xCC00u
#define VESK_G138_K1_OFF_VALUE 0x8C00u
#define VESK_G137_PHY_STATUS 26u                        // g137 register 26
#define VESK_G137_K1_OFF_MASK 0x1340u
#define VESK_G137_K1_OFF_VALUE 0x1240u
// A register number above 31 on a hub PHY page: bits 5 up travel above the page.
#define VESK_PHY_OFFSET_WIDE_REG(page, reg)                                                                \
    (VESK_PHY_OFFSET(page, (reg) & VESK_PHY_REG_MASK) |                                                   \
     ((static_cast<u32>(reg) & ~VESK_PHY_REG_MASK) << VESK_PHY_UPPER_REG_SHIFT))
#define VESK_HUB_EMI_EEE_ADVERTISE_G132 0x8001u         // EMI: EEE advertisement of the g132
#define VESK_HUB_EEE_100 0x0002u                        // EEE ability bit 1: 100 Mb/s
#define VESK_HUB_PHY_REG_772_18 VESK_PHY_OFFSET(772u, 18u)
#define VESK_HUB_PHY_REG_772_18_BIT11 0x0800u           // set for a suspend with EEE at 100 Mb/s
#define VESK_HUB_PHY_REG_772_26 VESK_PHY_OFFSET(772u, 26u)
#define VESK_HUB_PHY_REG_772_26_BIT4 0x0010u
#define VESK_HUB_PHY_REG_772_29 VESK_PHY_OFFSET(772u, 29u)
#define VESK_HUB_PHY_REG_772_29_BIT1 0x0002u
#define VESK_HUB_PHY_REG_769_28 VESK_PHY_OFFSET(769u, 28u)
#define VESK_HUB_PHY_REG_769_28_BIT12 0x1000u
#define VESK_HUB_PHY_REG_800_70 VESK_PHY_OFFSET_WIDE_REG(800u, 70u)
#define VESK_HUB_PHY_REG_800_70_BIT7 0x0080u

// ---- hub link check and link power management ----------------------------------------------------------------
#define VESK_DVLK_TIMEOUTS 4u                  // Duvlink register 4: written 0xFFFF by the copper set-up
#define VESK_DVLK_TIMEOUTS_VALUE 0xFFFFu
#define VESK_DVLK_INBAND 9u                    // Duvlink register 9: bits 5:0 set by the copper set-up
#define VESK_DVLK_INBAND_BITS 0x003Fu
#define VESK_DVLK_CTRL 1u                      // Duvlink register 1: bit 0 on for jumbo frames
#define VESK_DVLK_CTRL_JUMBO 0x0001u
#define VESK_DVLK_HD_CTRL 16u                  // Duvlink register 16: bits 11:8
#define VESK_DVLK_HD_CTRL_MASK 0x0F00u
#define VESK_DVLK_HD_CTRL_VALUE 0x0B00u
#define VESK_QEF_PMC_MDI_FORCE 0x0080u         // register 28 bit 7: automatic crossover off
#define VESK_QEF_PMC_MDIX_FORCE 0x0040u        // bit 6: forced MDI-X
#define VESK_HUB_PAUSE_QUANTA VESK_PHY_OFFSET(769u, 27u)
#define VESK_HUB_PM_CTRL_BIT7 0x0080u          // (770, 17) bit 7: set at link up when asked
#define VESK_HUB_PM_CTRL_BIT8 0x0100u          // bit 8: cleared at link up when asked
#define VESK_HUB_PM_CTRL_GIG 0x0200u           // bit 9: set at 1000 Mb/s
#define VESK_HUB_PM_CTRL_JUMBO 0x0400u         // bit 10: set while the jumbo-frame workaround is on
#define VESK_HUB_PM_CTRL_2 VESK_PHY_OFFSET(770u, 18u)
#define VESK_HUB_PM_CTRL_2_MASK 0x3F00u        // bits 13:8
#define VESK_HUB_PM_CTRL_2_100 0x0500u         // 100 Mb/s: bits 10 and 8
#define VESK_HUB_PM_CTRL_2_OTHER 0x3200u
#define VESK_HUB_PM_CTRL_2_BIT9 0x0200u
#define VESK_HUB_KMRN_MODE VESK_PHY_OFFSET(770u, 16u) // bits 14:12; bit 12 at half duplex
#define VESK_HUB_KMRN_MODE_MASK 0x7000u
#define VESK_HUB_KMRN_MODE_HALF 0x1000u
#define VESK_HUB_LINK_TIMING VESK_PHY_OFFSET(772u, 28u) // bits 10:0 timing by speed, 15:11 kept
#define VESK_HUB_LINK_TIMING_MASK 0x07FFu
#define VESK_HUB_LINK_TIMING_SLOW 1000u        // 10 or 100 Mb/s
#define VESK_HUB_LINK_TIMING_GIG 250u          // 1000 Mb/s
#define VESK_HUB_IPG_PHY VESK_PHY_OFFSET(776u, 20u) // bits 11:2: the PHY's receive gap
#define VESK_HUB_IPG_PHY_MASK 0x0FFCu
#define VESK_HUB_IPG_PHY_SHIFT 2
#define VESK_HUB_IPG_PHY_GIG_MIN 0x18u
#define VESK_HUB_IPG_PHY_SLOW_VALUE 0xC023u    // written below 1000 Mb/s
#define VESK_HUB_IPG_PHY_JUMBO 0x1Fu
#define VESK_HUB_IPG_PHY_NORMAL 0x08u
#define VESK_HUB_RX_CTRL VESK_PHY_OFFSET(769u, 20u)     // bit 14: receive path off
#define VESK_HUB_RX_CTRL_OFF 0x4000u
#define VESK_HUB_JUMBO_PHY_23 VESK_PHY_OFFSET(769u, 23u) // bits 11:5
#define VESK_HUB_JUMBO_PHY_23_MASK 0x0FE0u
#define VESK_HUB_JUMBO_PHY_23_ON 0x06E0u       // 0x37 in bits 11:5
#define VESK_HUB_JUMBO_PHY_16 VESK_PHY_OFFSET(769u, 16u) // bit 13
#define VESK_HUB_JUMBO_PHY_16_BIT13 0x2000u
#define VESK_HUB_JUMBO_PHY_776_23 VESK_PHY_OFFSET(776u, 23u)
#define VESK_HUB_JUMBO_PHY_776_23_ON 0xF100u
#define VESK_HUB_JUMBO_PHY_776_23_OFF 0x7E00u
#define VESK_G137_STATUS_AUTONEG_DONE 0x0040u // register 26 bit 6
#define VESK_G137_STATUS_LINK 0x1000u          // register 26 bit 12
#define VESK_HUB_LPI_CTRL_100 0x2000u          // (772, 20) bit 13: EEE at 100 Mb/s
#define VESK_HUB_LPI_CTRL_1000 0x4000u         // bit 14: EEE at 1000 Mb/s
#define VESK_HUB_EEE_1000 0x0004u              // EEE ability bit 2: 1000 Mb/s
#define VESK_HUB_EMI_EEE_ADVERTISE_G139 0x040Eu
#define VESK_HUB_EMI_EEE_PARTNER_G139 0x040Fu
#define VESK_HUB_EMI_EEE_PCS_STATUS_G139 0x182Eu
#define VESK_HUB_EMI_EEE_PARTNER_G132 0x8002u
#define VESK_HUB_EMI_EEE_PCS_STATUS_G132 0x9401u
#define VESK_HUB_EMI_PLL_G139 0x4412u          // bit 2: PLL shut-down at 100 Mb/s, cleared by the EEE set-up
#define VESK_HUB_EMI_PLL_G139_SHUTDOWN 0x0004u
#define VESK_HUB_EMI_LINK_IPG_G120 0x3412u     // the link check's EMI gap setting, MAC type 23
#define VESK_HUB_EMI_LINK_IPG 0xB20Cu          // and from MAC type 24 on
#define VESK_HUB_EMI_TUNING_BASE_G132 0x7DFFu  // the EMI tuning table's offset on the g132
#define VESK_HUB_EMI_TUNING_A 0x2C09u
#define VESK_HUB_EMI_TUNING_B 0x2C0Fu
#define VESK_HUB_EMI_TUNING_C 0x2C15u
#define VESK_HUB_EMI_TUNING_LANE_A 0x2C2Fu     // + 4 x lane, written 1
#define VESK_HUB_EMI_TUNING_LANE_B 0x2C31u     // + 4 x lane, written 7
#define VESK_HUB_EMI_TUNING_END 0x2C69u        // written 0
// Wake-up copies on page 800: receive address i in registers 16 + 4i to 19 + 4i, multicast word i in
// 128 + 2i (low half) and 129 + 2i (high half).
#define VESK_HUB_WAKEUP_REG(reg) VESK_PHY_OFFSET_WIDE_REG(800u, reg)
#define VESK_HUB_WAKEUP_RAR_FIRST 16u
#define VESK_HUB_WAKEUP_MTA_FIRST 128u
#define VESK_HUB_WAKEUP_RAR_VALID 0x8000u      // bit 15 of the fourth word

// ---- the module's paged PHY access: Marvell page registers, the second wake-up page, media detection -----
// The Marvell PHYs the module pages itself: register 22 pages offsets 0-28 (eight page bits), register 29
// offsets 29-31 (six page bits).
#define VESK_M88_PAGE_SELECT_MASK 0x00FFu
#define VESK_M88_PAGE_SELECT_LAST_REG 28u
#define VESK_M88_HIGH_PAGE_SELECT 29u
#define VESK_M88_HIGH_PAGE_SELECT_MASK 0x003Fu
#define VESK_M88_HIGH_PAGE_LAST_REG 31u
#define VESK_PHY_WAKEUP_PAGE_801 801u // the second wake-up page, reached like page 800
// The PHY mode of PHY 0x01410C90 (page 2 register 16 bits 9:7) and its media bits.
#define VESK_M88_MODE_PAGE 2u
#define VESK_M88_MODE_REG 16u
#define VESK_M88_MODE_SHIFT 7
#define VESK_M88_MODE_MASK 0x0007u
#define VESK_M88_MODE_UNSUPPORTED 1u
#define VESK_M88_MODE_FIBRE_AUTO 2u  // page 1 register 5 bit 15 set: fibre
#define VESK_M88_MODE_FIBRE_SGMII 3u // page 1 register 17 bit 10 set: fibre
#define VESK_M88_MEDIA_PAGE 1u
#define VESK_M88_MEDIA_REG_MODE2 5u
#define VESK_M88_MEDIA_FIBRE_MODE2 0x8000u
#define VESK_M88_MEDIA_REG_MODE3 17u
#define VESK_M88_MEDIA_FIBRE_MODE3 0x0400u
// ---- PHY loopback set-ups of the newer PHYs (the module's kelto_phyloop.cpp) -------------------------------
// The control word each set-up writes to register 0: loopback and full duplex, with the speed bits.
#define VESK_PHYLB_CONTROL_10 0x4100u
#define VESK_PHYLB_CONTROL_100 0x6100u
#define VESK_PHYLB_CONTROL_1000 0x4140u
#define VESK_PHYLB_CONTROL_2500 0x6140u
// Mardle (g139) special set-up.
#define VESK_PHYLB_MARDLE_REG_21 21u
#define VESK_PHYLB_MARDLE_REG_21_CLEAR 0x0008u
#define VESK_PHYLB_MARDLE_VR_SET 0x0001u          // set in (776, 18), VESK_HUB_VR_CTRL
#define VESK_PHYLB_MARDLE_REG_19 19u              // page 0
#define VESK_PHYLB_MARDLE_REG_19_VALUE 0x8001u
// Ath (g138) set-up: register 20 at 1000, the debug pairs 29/30, and the upper-page writes.
#define VESK_PHYLB_ATH_REG_20 20u
#define VESK_PHYLB_ATH_REG_20_1000 0x002Cu
#define VESK_PHYLB_ATH_DEBUG_ADDR 29u
#define VESK_PHYLB_ATH_DEBUG_DATA 30u
#define VESK_PHYLB_ATH_769_16_VALUE 0x21C0u        // (769, 16), VESK_HUB_PHY_REG_769_16
#define VESK_PHYLB_ATH_776_16 VESK_PHY_OFFSET(776u, 16u)
#define VESK_PHYLB_ATH_776_16_VALUE 0x0440u
#define VESK_PHYLB_ATH_776_18_VALUE 0x0101u        // (776, 18), VESK_HUB_VR_CTRL
// g129-class internal PHY: the MAC-interface speed in page 2 register 21.
#define VESK_PHYLB_G129_MAC_SPEED VESK_PHY_OFFSET(2u, 21u)
#define VESK_PHYLB_G129_MAC_SPEED_MASK 0x0007u
#define VESK_PHYLB_G129_MAC_SPEED_10 4u
#define VESK_PHYLB_G129_MAC_SPEED_100 5u
#define VESK_PHYLB_G129_MAC_SPEED_1000 6u
#define VESK_PHYLB_G129_MAC_SPEED_SET 0x4000u
// g131 (qmo): MMD 1 register 4 bit 13 chooses the 2500 Mb/s loopback path; register 31 and the two
// register-0 words go to the device that MDICNFG names while it holds VESK_PHYLB_G131_MDICNFG.
#define VESK_PHYLB_G131_PMA_CONTROL 0x10004u
#define VESK_PHYLB_G131_PMA_CONTROL_2500 0x2000u
#define VESK_PHYLB_G131_MDICNFG 0x03E00000u         // PHY address 31 for MDI commands
#define VESK_PHYLB_G131_PAGE_REG 31u
#define VESK_PHYLB_G131_PAGE_VALUE 0xB001u
#define VESK_PHYLB_G131_10_A 0x002Cu
#define VESK_PHYLB_G131_10_B 0x003Cu
#define VESK_PHYLB_G131_100_A 0x006Cu
#define VESK_PHYLB_G131_100_B 0x007Cu
#define VESK_PHYLB_G131_1000_A 0x00ACu
#define VESK_PHYLB_G131_1000_B 0x00BCu
#define VESK_PHYLB_G131_2500_A 0x01ACu
#define VESK_PHYLB_G131_2500_B 0x01BCu
// Line loopback: bit 14 of the PHY's line-loopback register (page 2 register 21 on the qnv and qox, page 0
// register 20 on the m88 of the g111).
#define VESK_PHYLB_LINE_LOOPBACK 0x4000u
#define VESK_PHYLB_LINE_PAGE_QNV 2u
#define VESK_PHYLB_LINE_REG_QNV 21u
#define VESK_PHYLB_LINE_PAGE_M88 0u
#define VESK_PHYLB_LINE_REG_M88 20u

// ---- qox power-down and link-disconnect tests (family diagnostics) ---------------------------------------
#define VESK_PHY_VENDOR_ID_QOX 0x0141u              // register 2 of a qox PHY that answers
#define VESK_M88_PSCR_EDPD_MASK 0x0300u             // register 16 bits 9:8: energy-detect power-down
#define VESK_M88_PSSR_LINK_DISCONNECT 0x0010u       // register 17 bit 4: no energy on the line
// ---- qep pulse TDR (qep_2 and qep_3): the pulse and capture engine ---------------------------------------
// Offsets as the qep page select takes them (page << 5 | register). The capture engine delivers the
// sampled reflection of one pulse as received frames; the diagnostics analyse the trace themselves.
#define VESK_QEP_TDR_CONTROL 0x4010u             // pulse and capture control
#define VESK_QEP_TDR_CONTROL_ARM 0x0080u         // bit 7: a pulse may be fired
#define VESK_QEP_TDR_CONTROL_CAPTURE 0x0780u     // bits 10:7: capture set-up
#define VESK_QEP_TDR_CONTROL_NORMAL 0x0800u      // bit 11: normal receive path
#define VESK_QEP_TDR_CONTROL2 0x4011u
#define VESK_QEP_TDR_CONTROL2_ENABLE 0x0002u     // bit 1
#define VESK_QEP_TDR_PAIR_SELECT 0x4012u         // pair A 0xA000, B 0xA400, C 0xA800, D 0xAC00
#define VESK_QEP_TDR_PAIR_SELECT_A 0xA000u
#define VESK_QEP_TDR_PAIR_SELECT_STEP 0x0400u
#define VESK_QEP_TDR_PULSE 0x00B9u               // pulse channel setting; bit 0 fires the pulse
#define VESK_QEP_TDR_PULSE_FIRE 0x0001u
#define VESK_QEP_TDR_PULSE_PAIR_A 10u            // pair n: 10 + 32 n
#define VESK_QEP_TDR_PULSE_PAIR_STEP 32u
#define VESK_QEP_TDR_PULSE_SHAPE 0x00B5u
#define VESK_QEP_TDR_PULSE_SHAPE_BITS 0x0007u
#define VESK_QEP_TDR_CAPTURE_ENABLE 0x00F5u      // 1: the capture goes to the MAC as frames
#define VESK_QEP_TDR_CAPTURE_START 0x00F6u
#define VESK_QEP_TDR_DSP_HOLD_A 0x1F91u
#define VESK_QEP_TDR_DSP_HOLD_B 0x1F92u
#define VESK_QEP_TDR_DSP_HOLD_C 0x1F93u
#define VESK_QEP_TDR_DSP_HOLD_VALUE 0x0001u
#define VESK_QEP_TDR_DSP_SEQUENCE 0x1F33u        // written 1, then 2
#define VESK_QEP_TDR_DSP_SEQUENCE_FIRST 0x0001u
#define VESK_QEP_TDR_DSP_SEQUENCE_SECOND 0x0002u
#define VESK_QEP_TDR_CAPTURE_MODE 0x1F34u
#define VESK_QEP_TDR_CAPTURE_MODE_VALUE 0x0004u
#define VESK_QEP_TDR_CAPTURE_WINDOW 0x1F32u
#define VESK_QEP_TDR_CAPTURE_WINDOW_VALUE 0x3FFFu
#define VESK_QEP_TDR_ECHO_CTRL 0x1F70u
#define VESK_QEP_TDR_ECHO_CTRL_ENABLE 0x0001u
#define VESK_QEP_TDR_ECHO_MASK 0x1F72u
#define VESK_QEP_TDR_ECHO_MASK_VALUE 0xFFF0u
#define VESK_QEP_TDR_ECHO_GAIN 0x1F75u
#define VESK_QEP_TDR_ECHO_GAIN_VALUE 0x795Fu
#define VESK_QEP_TDR_ADC_CTRL 0x1F76u
#define VESK_QEP_TDR_ADC_CTRL_KEEP 0x3FFFu       // bits 15:14 cleared for the capture
#define VESK_QEP_TDR_NEXT_PULSE 0x1F97u          // written after each good analysis
#define VESK_QEP_TDR_NEXT_PULSE_VALUE 0x0028u
#define VESK_QEP_TDR_READY 0x1FB6u               // bits 14:12: the channels are ready
#define VESK_QEP_TDR_READY_BITS 0x7000u
#define VESK_QEP_TDR_AFE_CTRL 0x2F90u
#define VESK_QEP_TDR_AFE_CTRL_BITS 0x0006u
#define VESK_QEP_TDR_AFE_LATCH 0x2F5Bu           // read and written back
#define VESK_QEP_TDR_1000T_BITS 0x1800u          // set in register 9 (manual master)
#define VESK_QEP_TDR_LOOPBACK_1000_FD 0x4140u    // register 0 during the set-up
#define VESK_QEP_TDR_FORCED_1000_FD 0x0140u      // register 0 after it
#define VESK_QEP_PORT_STATUS_LINK 0x0400u        // register 17 bit 10
// ---- cable diagnostics: the PHYs' own TDR (the diagnostics' register and standby TDR) ------------------
// Pair words (m88 style): bits 14:13 the pair state (0 good, 1 short, 2 open, 3 test failed), bits 7:0 the
// distance count (metres = 0.8018 x count - offset).
#define VESK_TDR_WORD_STATE_SHIFT 13
#define VESK_TDR_WORD_STATE_MASK 0x6000u
#define VESK_TDR_WORD_STATE_SHORT 0x2000u
#define VESK_TDR_WORD_STATE_OPEN 0x4000u
#define VESK_TDR_WORD_COUNT_MASK 0x00FFu
// m88: the debug port (29 address, 30 data) prepares the TDR, register 28 starts it (bit 15, busy while
// set) and reads pair i's word with page i selected in register 22.
#define VESK_M88_TDR_DEBUG_ADDRESS 29u
#define VESK_M88_TDR_DEBUG_DATA 30u
#define VESK_M88_TDR_DEBUG_REGISTER 0x1Eu
#define VESK_M88_TDR_REG 28u
#define VESK_M88_TDR_START 0x8000u
#define VESK_M88_TDR_BUSY 0x8000u
// m88 with the page-register scheme: page 7 register 21 control (bits 0x8400 start, bit 11 busy),
// register 20 status (four bits per pair, pair A lowest: 1 good, 2 open, 3 or 4 short), registers 16-19
// the pair distances.
#define VESK_M88_VCT_PAGE 7u
#define VESK_M88_VCT_CONTROL 21u
#define VESK_M88_VCT_START 0x8400u
#define VESK_M88_VCT_BUSY 0x0800u
#define VESK_M88_VCT_STATUS 20u
#define VESK_M88_VCT_PAIR_A 16u
#define VESK_M88_VCT_CODE_GOOD 1u
#define VESK_M88_VCT_CODE_OPEN 2u
#define VESK_M88_VCT_CODE_SHORT 3u
#define VESK_M88_VCT_CODE_SHORT_2 4u
// qnv: register 176 (page 5 register 16) starts the TDR (bit 15, busy while set); 176-179 the pair words.
#define VESK_QNV_TDR_PAIR_A 176u
#define VESK_QNV_TDR_START 0x8000u
// 88EC022 style (qox): page 5 register 28 bit 7 enables, register 23 starts (bit 15, busy while set; bit 14
// data valid), registers 16-19 the pair words (bit 15 open, low nibble nonzero for a fault, bits 7:0 count).
#define VESK_88EC022_TDR_PAGE 5u
#define VESK_88EC022_TDR_ENABLE_REG 28u
#define VESK_88EC022_TDR_ENABLE 0x0080u
#define VESK_88EC022_TDR_CONTROL 23u
#define VESK_88EC022_TDR_START 0x8000u
#define VESK_88EC022_TDR_VALID 0x4000u
#define VESK_88EC022_TDR_PAIR_A 16u
#define VESK_88EC022_WORD_OPEN 0x8000u
#define VESK_88EC022_WORD_FAULT 0x000Fu
// qrd, LSI style: standby through register 18 bit 2 (seen in register 26 bit 15), the TDR in register 30
// (bits 15:14 start, bit 15 busy, bit 14 valid), the analysis in four reads of register 31 (bits 15:14
// result, bits 9:2 metres, bits 1:0 pair).
#define VESK_QRD_TDR_MODE_REG 23u
#define VESK_QRD_TDR_MODE_CLEAR 0x9FFFu
#define VESK_QRD_TDR_MODE_CLEAR_INDIRECT 0xDFFFu
#define VESK_QRD_STANDBY_REG 18u
#define VESK_QRD_STANDBY_REQUEST 0x0004u
#define VESK_QRD_STANDBY_STATUS_REG 26u
#define VESK_QRD_STANDBY_ENTERED 0x8000u
#define VESK_QRD_TDR_CONTROL 30u
#define VESK_QRD_TDR_START 0xC000u
#define VESK_QRD_TDR_BUSY 0x8000u
#define VESK_QRD_TDR_VALID 0x4000u
#define VESK_QRD_TDR_ANALYSIS 31u
#define VESK_QRD_ANALYSIS_RESULT_SHIFT 14
#define VESK_QRD_ANALYSIS_GOOD 0u
#define VESK_QRD_ANALYSIS_MISMATCH 1u
#define VESK_QRD_ANALYSIS_OPEN_SHORT 2u
#define VESK_QRD_ANALYSIS_INVALID 3u
#define VESK_QRD_ANALYSIS_DISTANCE_SHIFT 2
#define VESK_QRD_ANALYSIS_DISTANCE_MASK 0x00FFu
#define VESK_QRD_ANALYSIS_PAIR_MASK 0x0003u
// qrd, indirect (g132): the EMI window (16 address, 17 data): 0xBA1B control (bits 0x8400 start, bit 11
// busy), 0xBA1C status (four bits per pair, pair A lowest), 0xBA1D + i pair i's metres.
#define VESK_QRD_EMI_ADDRESS 16u
#define VESK_QRD_EMI_DATA 17u
#define VESK_QRD_EMI_TDR_CONTROL 0xBA1Bu
#define VESK_QRD_EMI_TDR_STATUS 0xBA1Cu
#define VESK_QRD_EMI_TDR_PAIR_A 0xBA1Du
#define VESK_QRD_EMI_TDR_START 0x8400u
#define VESK_QRD_EMI_TDR_BUSY 0x0800u
#define VESK_QRD_EMI_CODE_INVALID 0u
#define VESK_QRD_EMI_CODE_GOOD 1u
#define VESK_QRD_EMI_CODE_OPEN 2u
#define VESK_QRD_EMI_CODE_SHORT 3u
#define VESK_QRD_EMI_CODE_SHORT_2 4u
#define VESK_QRD_EMI_CODE_BUSY 9u
// qrd, Ath style (g138): register 22 tests one pair ((pair << 8) | 1, bit 0 busy), register 28 its result
// (bits 9:8: 00 good, 01 short, 10 open, 11 invalid; bits 7:0 metres).
#define VESK_ATH_TDR_CONTROL 22u
#define VESK_ATH_TDR_START 0x0001u
#define VESK_ATH_TDR_PAIR_SHIFT 8
#define VESK_ATH_TDR_STATUS 28u
#define VESK_ATH_STATUS_SHORT 0x0100u
#define VESK_ATH_STATUS_OPEN 0x0200u
#define VESK_ATH_STATUS_INVALID 0x0300u
#define VESK_ATH_STATUS_DISTANCE_MASK 0x00FFu
