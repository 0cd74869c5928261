// The generic layer of the 10-gigabit shared code: register access through the adapter, the generic
// filler and the part-number readers.
#include "tundro_common.h"

#include "device_api.h"
#include "devicegen_i.h"
#include "tundro_api.h"
#include "tundro_regs.h"

// ---- register access ----------------------------------------------------------------------------------

u32 tundro_read_reg(tundro_hw* hw, u32 reg) {
    return _HwaReadMacReg(hw->back, reg);
}

void tundro_write_reg(tundro_hw* hw, u32 reg, u32 value) {
    (void)HwaWriteMacRegister32(hw->back, reg, value);
}

void tundro_write_flush(tundro_hw* hw) {
    (void)tundro_read_reg(hw, TUNDRO_STATUS);
}

// ---- the generic filler ---------------------------------------------------------------------------------

s32 tundro_init_ops_generic(tundro_hw* hw) {
    TUNDRO_ENTER();
    (void)hw;
    // The generic MAC, EEPROM, receive-filter and flow-control operations join the tables here as
    // they are built; until then their slots stay empty and the entry points answer for them.
    return TUNDRO_SUCCESS;
}

// ---- part number ----------------------------------------------------------------------------------------

namespace {

// A nibble as the character the part number shows; other values stay as they are.
u8 PbaCharacter(u8 value) {
    if (value < 10) {
        return static_cast<u8>('0' + value);
    }
    if (value < 16) {
        return static_cast<u8>('A' + value - 10);
    }
    return value;
}

} // namespace

s32 tundro_read_pba_num_generic(tundro_hw* hw, u32* pba_num) {
    TUNDRO_ENTER();
    if (pba_num == NULL) {
        return TUNDRO_ERR_INVALID_ARGUMENT;
    }
    u16 data = 0;
    s32 status = tundro_read_eeprom(hw, TUNDRO_NVM_PBA_WORD_0, &data);
    if (status != TUNDRO_SUCCESS) {
        TUNDRO_MSG("NVM Read Error\n");
        return status;
    }
    if (data == TUNDRO_NVM_PBA_PTR_GUARD) {
        TUNDRO_MSG("NVM Not supported\n");
        return TUNDRO_NOT_IMPLEMENTED;
    }
    u16 low = 0;
    status = tundro_read_eeprom(hw, TUNDRO_NVM_PBA_WORD_1, &low);
    if (status != TUNDRO_SUCCESS) {
        TUNDRO_MSG("NVM Read Error\n");
        return status;
    }
    *pba_num = (u32(data) << 16) | low;
    return TUNDRO_SUCCESS;
}

s32 tundro_read_pba_string_generic(tundro_hw* hw, u8* pba, u32 size) {
    TUNDRO_ENTER();
    if (pba == NULL) {
        TUNDRO_MSG("PBA string buffer was null\n");
        return TUNDRO_ERR_INVALID_ARGUMENT;
    }
    u16 data = 0;
    s32 status = tundro_read_eeprom(hw, TUNDRO_NVM_PBA_WORD_0, &data);
    if (status != TUNDRO_SUCCESS) {
        TUNDRO_MSG("NVM Read Error\n");
        return status;
    }
    u16 pointer = 0;
    status = tundro_read_eeprom(hw, TUNDRO_NVM_PBA_WORD_1, &pointer);
    if (status != TUNDRO_SUCCESS) {
        TUNDRO_MSG("NVM Read Error\n");
        return status;
    }

    if (data != TUNDRO_NVM_PBA_PTR_GUARD) {
        // The number written out: six digits of the two words, a dash and three more.
        TUNDRO_MSG("NVM PBA number is not stored as string\n");
        if (size <= 10) {
            TUNDRO_MSG("PBA string buffer too small\n");
            return TUNDRO_ERR_NO_SPACE;
        }
        pba[0] = static_cast<u8>((data >> 12) & 0xF);
        pba[1] = static_cast<u8>((data >> 8) & 0xF);
        pba[2] = static_cast<u8>((data >> 4) & 0xF);
        pba[3] = static_cast<u8>(data & 0xF);
        pba[4] = static_cast<u8>((pointer >> 12) & 0xF);
        pba[5] = static_cast<u8>((pointer >> 8) & 0xF);
        pba[6] = '-';
        pba[7] = 0;
        pba[8] = static_cast<u8>((pointer >> 4) & 0xF);
        pba[9] = static_cast<u8>(pointer & 0xF);
        pba[10] = '\0';
        for (u32 i = 0; i < 10; i++) {
            pba[i] = PbaCharacter(pba[i]);
        }
        return TUNDRO_SUCCESS;
    }

    u16 length = 0;
    status = tundro_read_eeprom(hw, pointer, &length);
    if (status != TUNDRO_SUCCESS) {
        TUNDRO_MSG("NVM Read Error\n");
        return status;
    }
    if (length == 0 || length == 0xFFFF) {
        TUNDRO_MSG("NVM PBA number section invalid length\n");
        return TUNDRO_ERR_PBA_SECTION;
    }
    // Two characters per word after the length word, and the terminator.
    if (size < u32(length) * 2 - 1) {
        TUNDRO_MSG("PBA string buffer too small\n");
        return TUNDRO_ERR_NO_SPACE;
    }
    for (u32 i = 1; i < length; i++) {
        u16 word = 0;
        status = tundro_read_eeprom(hw, static_cast<u16>(pointer + i), &word);
        if (status != TUNDRO_SUCCESS) {
            TUNDRO_MSG("NVM Read Error\n");
            return status;
        }
        pba[(i - 1) * 2] = static_cast<u8>(word >> 8);
        pba[(i - 1) * 2 + 1] = static_cast<u8>(word & 0xFF);
    }
    pba[(u32(length) - 1) * 2] = '\0';
    return TUNDRO_SUCCESS;
}

// ---- MAC information the fillers share ------------------------------------------------------------------

void tundro_set_mac_info(tundro_hw* hw, u32 rar_entries, u32 tx_queues, u32 rx_queues, u32 rx_pb_kb) {
    hw->mac.mcast_table_size = TUNDRO_MC_TBL_SIZE;
    hw->mac.vlan_table_size = TUNDRO_VFT_TBL_SIZE;
    hw->mac.num_rar_entries = rar_entries;
    hw->mac.max_tx_queues = tx_queues;
    hw->mac.max_rx_queues = rx_queues;
    hw->mac.rx_pb_size = rx_pb_kb;
    if (tundro_is_limited_platform_device(hw->device_id)) {
        hw->mac.limited_platform = true;
    }
}

bool tundro_is_limited_platform_device(u16 device_id) {
    switch (device_id) {
    case TUNDRO_DEV_ID_T102_19:
    case TUNDRO_DEV_ID_T104_5:
    case TUNDRO_DEV_ID_T105_4:
    case TUNDRO_DEV_ID_T106_X_8:
    case TUNDRO_DEV_ID_T106_A_14:
        return true;
    default:
        return false;
    }
}
