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
