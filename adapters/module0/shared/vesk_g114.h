// The g114 chip file (MAC type 18): a dual-port MAC whose copper PHY, the qnv, sits behind the Duvlink
// MAC-PHY interconnect. Every access to the NVM, to a port's PHY or to the Duvlink control register takes
// a resource bit in SW_FW_SYNC (software half 15:0 mirrored by the firmware half 31:16); the register
// itself is guarded by the SMBI/SWESMBI semaphore. Device 0x1098 is an internal-SerDes port, the others
// copper ports.
#pragma once
#include "vesk_hw.h"

// Resource masks of SW_FW_SYNC on the g114.
#define VESK_G114_SWFW_NVM 0x0001u
#define VESK_G114_SWFW_PHY0 0x0002u
#define VESK_G114_SWFW_PHY1 0x0004u
#define VESK_G114_SWFW_MAC_CSR 0x0008u // the Duvlink control register

// Duvlink control register: register 20:16, read enable 21, data 15:0.
#define VESK_G114_DVLK_CTRL 0x00034u
#define VESK_G114_DVLK_REG_SHIFT 16
#define VESK_G114_DVLK_REG_MASK 0x001F0000u
#define VESK_G114_DVLK_READ 0x00200000u
#define VESK_G114_DVLK_DATA_MASK 0x0000FFFFu
// Duvlink registers.
#define VESK_G114_DVLK_CTRL0 0u
#define VESK_G114_DVLK_CTRL0_VALUE 0x0808u
#define VESK_G114_DVLK_REG2 2u
#define VESK_G114_DVLK_REG2_BIT4 0x0010u
#define VESK_G114_DVLK_REG4_OFFSET 0x0684u // as the link set-up passes it: register 4
#define VESK_G114_DVLK_REG4_VALUE 0xFFFFu
#define VESK_G114_DVLK_REG9 9u
#define VESK_G114_DVLK_REG9_OFFSET 0x0689u // as the link set-up passes it: register 9
#define VESK_G114_DVLK_REG9_LOW_BITS 0x003Fu
#define VESK_G114_DVLK_FAR_END_LOOPBACK_OFF 0x0200u // register 9 bit 9
#define VESK_G114_DVLK_SPEED 16u
#define VESK_G114_DVLK_SPEED_10_100 4u
#define VESK_G114_DVLK_SPEED_1000 0u
#define VESK_G114_DVLK_REG31 31u
#define VESK_G114_DVLK_REG31_BIT13 0x2000u
#define VESK_G114_DVLK_REG31_MDIC_MASK 0x000Cu // bits 3:2; 01b: the page-select workaround is not needed
#define VESK_G114_DVLK_REG31_MDIC_OK 0x0004u

// qnv register addresses: page << 5 | register. Registers 30 and 31 take their page from register 29.
#define VESK_QNV_PAGE_SHIFT 5
#define VESK_QNV_PAGE_MASK 0x07FFu
#define VESK_QNV_REG_MASK 0x001Fu
#define VESK_QNV_PAGE_SELECT 22u
#define VESK_QNV_PAGE_SELECT_ALT 29u
#define VESK_QNV_FIRST_ALT_REG 30u
#define VESK_QNV_PSCR 16u
#define VESK_QNV_PSCR_MDI_MASK 0x0060u
#define VESK_QNV_PSCR_MDIX 0x0020u
#define VESK_QNV_PSCR_MDI_AUTO 0x0060u
#define VESK_QNV_PSCR_POLARITY_OFF 0x0002u
#define VESK_QNV_REG26 26u
#define VESK_QNV_REG26_BIT13 0x2000u
#define VESK_QNV_TX_CLOCK 85u // page 2 register 21
#define VESK_QNV_TX_CLOCK_CODE_MASK 0x0007u
#define VESK_QNV_TX_CLOCK_10 4u
#define VESK_QNV_TX_CLOCK_100 5u
#define VESK_QNV_TX_CLOCK_SETUP 0x0017u // code 7 and bit 4
#define VESK_QNV_TX_CLOCK_BIT4 0x0010u
#define VESK_QNV_CABLE_LENGTH 186u // page 5 register 26: code in bits 2:0
#define VESK_QNV_CABLE_CODE_MASK 0x0007u
#define VESK_QNV_CABLE_CODES 6u
#define VESK_QNV_HALF_DUPLEX_REG 6192u // page 193 register 16
#define VESK_QNV_HALF_DUPLEX_BIT11 0x0800u
#define VESK_QNV_MNG_REG 6196u // page 193 register 20
#define VESK_QNV_MNG_REG_BIT0 0x0001u
#define VESK_QNV_REG6226 6226u // page 194 register 18
#define VESK_QNV_REG6226_BIT4 0x0010u

// MAC registers of this chip file.
#define VESK_G114_TX_IPG 0x00410u // low 10 bits: transmit inter-packet gap
#define VESK_G114_TX_IPG_MASK 0x000003FFu
#define VESK_G114_TX_IPG_10_100 9u
#define VESK_G114_TX_IPG_1000 8u
#define VESK_G114_CFG_DONE_PORT0 0x00040000u // 0x1010 bit 18; bit 19 for port 1
#define VESK_G114_CFG_DONE_PORT1 0x00080000u
#define VESK_G114_REG_5F04 0x05F04u
#define VESK_G114_REG_5F04_BIT20 0x00100000u
#define VESK_G114_TARC0_SERDES_CLEAR 0x00100000u // bit 20, non-copper ports
#define VESK_G114_TX_CTRL_BIT24 0x01000000u
#define VESK_G114_TX_CTRL_EXT_FIELD 0x00010000u // bits 19:10 = 0x40
#define VESK_G114_SERDES_DEVICE 0x1098u
#define VESK_G114_NVM_WORD_19 0x0019u
#define VESK_G114_NVM_WORD_19_SET 0x1000u
#define VESK_G114_NVM_WORD_1B 0x001Bu
#define VESK_G114_NVM_WORD_1B_MASK 0xFC3Fu

// Resource semaphore, Duvlink and qnv access (vesk_g114_phy.cpp).
s32 vesk_acquire_swfw_sync_g114(vesk_hw* hw, u16 mask);
void vesk_release_swfw_sync_g114(vesk_hw* hw, u16 mask);
s32 vesk_acquire_phy_g114(vesk_hw* hw);
void vesk_release_phy_g114(vesk_hw* hw);
s32 vesk_acquire_nvm_g114(vesk_hw* hw);
void vesk_release_nvm_g114(vesk_hw* hw);
s32 vesk_acquire_mac_csr_g114(vesk_hw* hw);
void vesk_release_mac_csr_g114(vesk_hw* hw);
s32 vesk_read_dvlk_reg_g114(vesk_hw* hw, u32 offset, u16* data);
s32 vesk_write_dvlk_reg_g114(vesk_hw* hw, u32 offset, u16 data);
s32 vesk_read_phy_reg_qnv_g114(vesk_hw* hw, u32 offset, u16* data);
s32 vesk_write_phy_reg_qnv_g114(vesk_hw* hw, u32 offset, u16 data);
s32 vesk_phy_force_speed_duplex_g114(vesk_hw* hw);
s32 vesk_get_cable_length_g114(vesk_hw* hw);
s32 vesk_get_cfg_done_g114(vesk_hw* hw);
s32 vesk_cfg_on_link_up_g114(vesk_hw* hw);
s32 vesk_cfg_dvlk_10_100_g114(vesk_hw* hw, u16 duplex);
s32 vesk_cfg_dvlk_1000_g114(vesk_hw* hw);
s32 vesk_get_link_up_info_g114(vesk_hw* hw, u16* speed, u16* duplex);

// Parameters, NVM, reset, initialisation and link (vesk_g114.cpp).
s32 vesk_init_mac_params_g114(vesk_hw* hw);
s32 vesk_init_nvm_params_g114(vesk_hw* hw);
s32 vesk_init_phy_params_g114(vesk_hw* hw);
void vesk_validate_nvm_bits_g114(u16 offset, u16 words, u16* data);
s32 vesk_write_nvm_g114(vesk_hw* hw, u16 offset, u16 words, u16* data);
s32 vesk_reset_hw_g114(vesk_hw* hw);
void vesk_initialize_hw_bits_g114(vesk_hw* hw);
s32 vesk_init_hw_g114(vesk_hw* hw);
s32 vesk_setup_copper_link_g114(vesk_hw* hw);
s32 vesk_copper_link_setup_qnv_g114(vesk_hw* hw);
s32 vesk_read_mac_addr_g114(vesk_hw* hw);
void vesk_power_down_phy_g114(vesk_hw* hw);
void vesk_clear_hw_cntrs_g114(vesk_hw* hw);
