// The generic layer of the 10-gigabit shared code: register access through the adapter, the generic
// filler and the part-number readers.
#include "tundro_common.h"

#include <initializer_list>

#include "device_api.h"
#include "devicegen_i.h"
#include "hwapcicfg.h"
#include "hwaprim.h"
#include "tundro_api.h"
#include "tundro_fc.h"
#include "tundro_blocks.h"
#include "tundro_phy.h"
#include "tundro_regs.h"
#include "tundro_rx_filter.h"

// ---- register access ----------------------------------------------------------------------------------

u32 tundro_read_reg(tundro_hw* hw, u32 reg) {
    return _HwaReadMacReg(hw->back, reg);
}

void tundro_write_reg(tundro_hw* hw, u32 reg, u32 value) {
    _HwaWriteMacReg(hw->back, reg, value);
}

// PCI Express register writes are posted; a read from the device pushes the earlier ones out
// first. Callers use this before a timed delay, which would otherwise start while the write is
// still on its way.
void tundro_write_flush(tundro_hw* hw) {
    (void)tundro_read_reg(hw, TUNDRO_STATUS);
}

// ---- the generic filler ---------------------------------------------------------------------------------

s32 tundro_init_ops_generic(tundro_hw* hw) {
    // Fills the method tables with the common defaults. An entry set to NULL has no default, so a
    // MAC type's own filler has to run after this one; run earlier, its entries would be
    // overwritten.
    TUNDRO_ENTER();
    (void)tundro_init_phy_ops_generic(hw);
    tundro_mac_ops* mac = &hw->mac.ops;
    mac->init_hw = tundro_init_hw_generic;
    mac->reset_hw = NULL;
    mac->start_hw = tundro_start_hw_generic;
    mac->clear_hw_cntrs = tundro_clear_hw_cntrs_generic;
    mac->get_media_type = NULL;
    mac->get_supported_physical_layer = NULL;
    mac->get_mac_addr = tundro_get_mac_addr_generic;
    mac->stop_adapter = tundro_stop_adapter_generic;
    mac->get_bus_info = tundro_get_bus_info_generic;
    mac->set_lan_id = tundro_set_lan_id_multi_port_pcie;
    mac->enable_rx_dma = tundro_enable_rx_dma_generic;
    mac->acquire_swfw_sync = tundro_acquire_swfw_sync;
    mac->release_swfw_sync = tundro_release_swfw_sync;
    mac->read_autoneg_ctrl = tundro_read_autoneg_ctrl_generic;
    mac->write_autoneg_ctrl = tundro_write_autoneg_ctrl_generic;
    // The entries set to NULL after this call win over anything it put there, so the call has to
    // stay above them.
    tundro_init_rx_filter_ops_generic(hw);
    mac->insert_mac_addr = NULL;
    mac->set_vqpool = NULL;
    mac->clear_vqpool = NULL;
    mac->clear_vfta = NULL;
    mac->set_vfta = NULL;
    mac->set_vlvf = NULL;
    mac->init_uta_tables = NULL;
    mac->toggle_vf_tx_queues = tundro_toggle_vf_tx_queues_generic;
    mac->disable_rx = tundro_disable_rx_generic;
    mac->enable_rx = tundro_enable_rx_generic;
    mac->setup_link = NULL;
    mac->check_link = NULL;
    mac->get_link_capabilities = NULL;
    mac->dmac_config = NULL;
    mac->dmac_update_tcs = NULL;
    mac->dmac_config_tcs = NULL;
    mac->led_on = tundro_led_on_generic;
    mac->led_off = tundro_led_off_generic;
    mac->blink_led_start = tundro_blink_led_start_generic;
    mac->blink_led_stop = tundro_blink_led_stop_generic;
    mac->init_led_link_act = tundro_init_led_link_act_generic;
    mac->fc_enable = tundro_fc_enable_generic;
    mac->setup_fc = tundro_setup_fc_generic;
    mac->fc_autoneg = tundro_fc_autoneg;

    // The EEPROM: the word-read register when the part is there at install time, else the lines.
    tundro_eeprom_ops* eeprom = &hw->eeprom.ops;
    eeprom->init_params = tundro_init_eeprom_params_generic;
    // The register's offset can depend on the MAC type, so hw->mvals must be set before this
    // function runs on a part that does not use the default offset.
    const u32 eec = tundro_read_reg(hw, hw->mvals != NULL ? hw->mvals->nvm_ctrl : TUNDRO_EEC);
    if (eec & TUNDRO_EEC_PRES) {
        eeprom->read = tundro_read_eerd_generic;
        eeprom->read_buffer = tundro_read_eerd_buffer_generic;
    } else {
        eeprom->read = tundro_read_eeprom_bit_bang_generic;
        eeprom->read_buffer = tundro_read_eeprom_buffer_bit_bang_generic;
    }
    // Writes go over the serial lines whichever way reads go; the EEWR functions further down are
    // not chosen here.
    eeprom->write = tundro_write_eeprom_generic;
    eeprom->write_buffer = tundro_write_eeprom_buffer_bit_bang_generic;
    eeprom->validate_checksum = tundro_validate_eeprom_checksum_generic;
    eeprom->update_checksum = tundro_update_eeprom_checksum_generic;
    eeprom->calc_checksum = tundro_calc_eeprom_checksum_generic;
    // The configuration blocks an image write keeps: the walk is common, each MAC type brings its table
    // (get_protected_blocks), and t101 has none.
    eeprom->get_protected_block_size = tundro_get_protected_block_size_generic;
    eeprom->read_protected_blocks = tundro_read_protected_blocks_generic;
    eeprom->write_protected_blocks = tundro_write_protected_blocks_generic;
    return TUNDRO_SUCCESS;
}

s32 tundro_get_mac_addr_generic(tundro_hw* hw, u8* addr) {
    TUNDRO_ENTER();
    if (addr == NULL) {
        return TUNDRO_ERR_INVALID_ARGUMENT;
    }
    const u32 low = tundro_read_reg(hw, TUNDRO_RAL0);
    const u32 high = tundro_read_reg(hw, TUNDRO_RAH0);
    // The first octet is the lowest byte: 0x33221100 in the low register gives 00 11 22 33, and
    // 0x5544 in the lower half of the high one gives 44 55. The casts drop the high register's
    // upper bits, which are not part of the address.
    for (u32 i = 0; i < 4; i++) {
        addr[i] = static_cast<u8>(low >> (8 * i));
    }
    addr[4] = static_cast<u8>(high);
    addr[5] = static_cast<u8>(high >> 8);
    return TUNDRO_SUCCESS;
}

// ---- part number ----------------------------------------------------------------------------------------

namespace {

// A nibble as the character the part number shows; other values stay as they are.
u8 PbaCharacter(u8 value) {
    // Values from 16 up are characters already: the dash passes through the conversion loop
    // unchanged, while the raw 0 at index 7 becomes the digit '0'.
    if (value < 10) {
        return static_cast<u8>('0' + value);
    }
    if (value < 16) {
        return static_cast<u8>('A' + value - 10);
    }
    return value;
}

} // namespace

// Gives the number held directly in the two words: 0x1234 and 0x5600 become 0x12345600. When the
// first word is the guard, the second is a pointer to a text section, so there is no number to
// give.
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

// Gives terminated text from either storage form. The size is checked before the first character
// is written, but a read failure in the section form can leave text without a terminator, so the
// buffer counts only on success.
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
        // The text takes 10 characters and a terminator, so 11 bytes are the least accepted.
        if (size <= 10) {
            TUNDRO_MSG("PBA string buffer too small\n");
            return TUNDRO_ERR_NO_SPACE;
        }
        // The digits are stored as raw nibbles and turned into characters in one pass below:
        // 0x1234 and 0x56AB give 123456-0AB.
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
    // In this form the second word is the address of a section, whose first word is its length.
    status = tundro_read_eeprom(hw, pointer, &length);
    if (status != TUNDRO_SUCCESS) {
        TUNDRO_MSG("NVM Read Error\n");
        return status;
    }
    // A length of 0 would make the size computed below wrap around, and 0xFFFF is what an
    // unprogrammed word reads as.
    if (length == 0 || length == 0xFFFF) {
        TUNDRO_MSG("NVM PBA number section invalid length\n");
        return TUNDRO_ERR_PBA_SECTION;
    }
    // Two characters per word after the length word, and the terminator.
    if (size < u32(length) * 2 - 1) {
        TUNDRO_MSG("PBA string buffer too small\n");
        return TUNDRO_ERR_NO_SPACE;
    }
    // The length counts its own word, so the text starts at word 1: a length of 6 means 5 words,
    // 10 characters, and 11 bytes with the terminator.
    for (u32 i = 1; i < length; i++) {
        u16 word = 0;
        status = tundro_read_eeprom(hw, static_cast<u16>(pointer + i), &word);
        if (status != TUNDRO_SUCCESS) {
            TUNDRO_MSG("NVM Read Error\n");
            return status;
        }
        // The high byte holds the earlier character: 0x4142 gives 'A' and then 'B'.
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
    // The flag is set here but not cleared, so for other devices it keeps the value the structure
    // started with.
    if (tundro_is_limited_platform_device(hw->device_id)) {
        hw->mac.limited_platform = true;
    }
}

// Has to follow tundro_init_ops_generic, which sets check_link to NULL and would undo part of this
// filler if it ran later.
void tundro_init_ops_gen2(tundro_hw* hw) {
    tundro_mac_ops* mac = &hw->mac.ops;
    mac->enable_relaxed_ordering = tundro_enable_relaxed_ordering_gen2;
    mac->get_san_mac_addr = tundro_get_san_mac_addr_generic;
    mac->set_san_mac_addr = tundro_set_san_mac_addr_generic;
    mac->get_device_caps = tundro_get_device_caps_generic;
    mac->get_wwn_prefix = tundro_get_wwn_prefix_generic;
    mac->get_fcoe_boot_status = tundro_get_fcoe_boot_status_generic;
    mac->disable_sec_rx_path = tundro_disable_sec_rx_path_generic;
    mac->enable_sec_rx_path = tundro_enable_sec_rx_path_generic;
    mac->check_link = tundro_check_mac_link_generic;
    mac->setup_packet_buffers = tundro_setup_packet_buffers_generic;
    tundro_init_rx_filter_ops_gen2(hw);
}

// Decided by device id, because the MAC type does not tell these devices from others of the same
// type.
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

// ---- software/firmware semaphores ----------------------------------------------------------------------

namespace {

// The macro prints the function's name as fixed text, so it is meant for
// tundro_get_eeprom_semaphore alone.
#define TUNDRO_SEM_MSG(fmt)                                                                                  \
    HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE, "%s: " fmt, "tundro_get_eeprom_semaphore")

// 2000 polls of 50 us give each stage of the semaphore about 100 ms.
constexpr u32 kSemaphorePolls = 2000;
constexpr u32 kSemaphorePollUs = 50;
constexpr u32 kSwfwTries = 200;
constexpr u32 kSwfwWaitMs = 5;

// mvals holds the register offsets of the MAC type; the constant is the default while no table is
// set.
u32 SwSemaphoreRegister(const tundro_hw* hw) {
    return hw->mvals != NULL ? hw->mvals->sw_semaphore : TUNDRO_SWSM;
}

u32 EepromControlRegister(const tundro_hw* hw) {
    return hw->mvals != NULL ? hw->mvals->nvm_ctrl : TUNDRO_EEC;
}

} // namespace

// Works in two stages: SMBI settles the matter between software agents, then SWESMBI between
// software and firmware. Success means that both are held, except on the path without a semaphore
// below, and must be matched by tundro_release_eeprom_semaphore.
s32 tundro_get_eeprom_semaphore(tundro_hw* hw) {
    TUNDRO_ENTER();
    // With this flag neither the acquire nor the release touches the semaphore register, so the
    // two stay paired.
    if (hw->mac.reg_5010_writable) {
        return TUNDRO_SUCCESS;
    }
    const u32 swsm_reg = SwSemaphoreRegister(hw);
    bool granted = false;
    for (u32 i = 0; i < kSemaphorePolls; i++) {
        // A read that finds SMBI clear is itself taken as the grant. Nothing is written to claim
        // it, so the value of this very read has to decide.
        if ((tundro_read_reg(hw, swsm_reg) & TUNDRO_SWSM_SMBI) == 0) {
            granted = true;
            break;
        }
        HwaDelayMicroseconds(kSemaphorePollUs);
    }
    if (!granted) {
        // A holder that went away without releasing: clear it once and look again.
        TUNDRO_SEM_MSG("Driver can't access the Eeprom - SMBI Semaphore not granted.\n");
        // The release clears both bits whoever set them. One look afterwards decides, with no
        // second round of polling.
        tundro_release_eeprom_semaphore(hw);
        HwaDelayMicroseconds(kSemaphorePollUs);
        granted = (tundro_read_reg(hw, swsm_reg) & TUNDRO_SWSM_SMBI) == 0;
    }
    if (!granted) {
        TUNDRO_SEM_MSG("Software semaphore SMBI between device drivers not granted.\n\n");
        return TUNDRO_ERR_EEPROM;
    }
    for (u32 i = 0; i < kSemaphorePolls; i++) {
        const u32 swsm = tundro_read_reg(hw, swsm_reg);
        // The bit is asked for by writing it and counts as granted once it reads back as set,
        // which is why each turn writes and then reads.
        tundro_write_reg(hw, swsm_reg, swsm | TUNDRO_SWSM_SWESMBI);
        if (tundro_read_reg(hw, swsm_reg) & TUNDRO_SWSM_SWESMBI) {
            return TUNDRO_SUCCESS;
        }
        HwaDelayMicroseconds(kSemaphorePollUs);
    }
    TUNDRO_SEM_MSG("SWESMBI Software EEPROM semaphore not granted.\n\n");
    // SMBI is held at this point and has to be given back before the error is returned, or other
    // agents would stay locked out.
    tundro_release_eeprom_semaphore(hw);
    return TUNDRO_ERR_EEPROM;
}

void tundro_release_eeprom_semaphore(tundro_hw* hw) {
    TUNDRO_ENTER();
    if (hw->mac.reg_5010_writable) {
        return;
    }
    const u32 swsm_reg = SwSemaphoreRegister(hw);
    const u32 swsm = tundro_read_reg(hw, swsm_reg);
    tundro_write_reg(hw, swsm_reg, swsm & ~(TUNDRO_SWSM_SMBI | TUNDRO_SWSM_SWESMBI));
    tundro_write_flush(hw);
}

// A resource has a software bit and, TUNDRO_SWFW_FW_SHIFT places higher, a firmware bit. The test
// and the claim are made together under the EEPROM semaphore, so two agents cannot both find a bit
// clear and take it.
s32 tundro_acquire_swfw_sync(tundro_hw* hw, u32 mask) {
    TUNDRO_ENTER();
    const u32 sw_mask = mask;
    const u32 fw_mask = mask << TUNDRO_SWFW_FW_SHIFT;
    for (u32 attempt = 0; attempt < kSwfwTries; attempt++) {
        if (tundro_get_eeprom_semaphore(hw) != TUNDRO_SUCCESS) {
            return TUNDRO_ERR_SWFW_SYNC;
        }
        const u32 sync = tundro_read_reg(hw, TUNDRO_SW_FW_SYNC);
        // The bits of the mask are taken all together or not at all, so a caller asking for two
        // resources does not end up holding one of them.
        if ((sync & (sw_mask | fw_mask)) == 0) {
            tundro_write_reg(hw, TUNDRO_SW_FW_SYNC, sync | sw_mask);
            tundro_release_eeprom_semaphore(hw);
            return TUNDRO_SUCCESS;
        }
        // The semaphore is released before the wait, so that the holder can get in and clear its
        // bit.
        tundro_release_eeprom_semaphore(hw);
        HwaDelayMilliseconds(kSwfwWaitMs);
    }
    // Still held after about a second. A stale software bit (an agent that went away) is cleared so
    // that a later try can have it; a firmware bit is the firmware's and stays: the firmware may be
    // using the resource, and taking it from under it would corrupt what it does.
    const u32 sync = tundro_read_reg(hw, TUNDRO_SW_FW_SYNC);
    if (sync & sw_mask) {
        tundro_release_swfw_sync(hw, sync & sw_mask);
    }
    HwaDelayMilliseconds(kSwfwWaitMs);
    return TUNDRO_ERR_SWFW_SYNC;
}

void tundro_release_swfw_sync(tundro_hw* hw, u32 mask) {
    TUNDRO_ENTER();
    // Our bits are cleared even without the EEPROM semaphore (nobody else sets them while we hold them,
    // and left set they would lock out every other agent); the semaphore itself is given back only when
    // it was ours to give.
    const bool held = tundro_get_eeprom_semaphore(hw) == TUNDRO_SUCCESS;
    const u32 sync = tundro_read_reg(hw, TUNDRO_SW_FW_SYNC);
    tundro_write_reg(hw, TUNDRO_SW_FW_SYNC, sync & ~mask);
    if (held) {
        tundro_release_eeprom_semaphore(hw);
    }
}

// Meant for the end of an operation: an error already in status is returned unchanged, while a
// success becomes TUNDRO_ERR_SWFW_SYNC when the device no longer answers, because the release
// cannot be relied on to have reached it.
s32 tundro_give_back_swfw_sync(tundro_hw* hw, u32 mask, s32 status) {
    if (hw->mac.ops.release_swfw_sync != NULL) {
        hw->mac.ops.release_swfw_sync(hw, mask);
    }
    if (status == TUNDRO_SUCCESS &&
        _HwaCheckRegisterAnswer(TUNDRO_STATUS, tundro_read_reg(hw, TUNDRO_STATUS), 32) != HWA_SUCCESS) {
        TUNDRO_MSG("The device stopped answering: the semaphore could not be given back\n");
        return TUNDRO_ERR_SWFW_SYNC;
    }
    return status;
}

// ---- generic EEPROM -----------------------------------------------------------------------------------

u16 tundro_eeprom_words_from_eec(u32 eec) {
    // The field is an exponent above a base, so each step of it doubles the number of words.
    u32 field = (eec & TUNDRO_EEC_SIZE_MASK) >> TUNDRO_EEC_SIZE_SHIFT;
    // Fields above the largest size would wrap the 16-bit count to 0 and leave an NVM without words.
    if (field > TUNDRO_EEC_SIZE_FIELD_MAX) {
        field = TUNDRO_EEC_SIZE_FIELD_MAX;
    }
    return static_cast<u16>(1u << (field + TUNDRO_EEC_WORD_SIZE_BASE_SHIFT));
}

// The body runs once: afterwards type is no longer uninitialized and later calls return at once,
// so the range checks can call this before each access.
s32 tundro_init_eeprom_params_generic(tundro_hw* hw) {
    TUNDRO_ENTER();
    if (hw->eeprom.type != tundro_eeprom_uninitialized) {
        return TUNDRO_SUCCESS;
    }
    hw->eeprom.type = tundro_eeprom_none;
    hw->eeprom.semaphore_delay = 10;
    hw->eeprom.word_page_size = 0;
    const u32 eec = tundro_read_reg(hw, EepromControlRegister(hw));
    // Without the presence bit the type stays none and word_size is left as it was. While that
    // size is 0, the range checks of the generic entry points refuse all accesses.
    if (eec & TUNDRO_EEC_PRES) {
        hw->eeprom.type = tundro_eeprom_spi;
        hw->eeprom.word_size = tundro_eeprom_words_from_eec(eec);
    }
    // A part with 8 address bits takes words from 128 up through an extra bit in the opcode, which
    // SendCommand adds.
    hw->eeprom.address_bits = (eec & TUNDRO_EEC_ADDR_SIZE) ? 16 : 8;
    TUNDRO_MSG("Eeprom params: type = %d, size = %d, address bits: %d\n", int(hw->eeprom.type),
               int(hw->eeprom.word_size), int(hw->eeprom.address_bits));
    return TUNDRO_SUCCESS;
}

namespace {

// The buffer checks of the word-register paths.
s32 CheckEerdRange(tundro_hw* hw, const char* name, u16 offset, u16 words) {
    // word_size is filled in on first use, so the parameters must be set up before it is compared
    // below.
    if (hw->eeprom.ops.init_params != NULL) {
        (void)hw->eeprom.ops.init_params(hw);
    }
    if (words == 0) {
        HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE, "%s: Invalid EEPROM words\n", name);
        return TUNDRO_ERR_INVALID_ARGUMENT;
    }
    // The sum is made in 32 bits. On a part of 0x8000 words, offset 0x7FFF with 0x9000 words is
    // 0x10FFF and is refused; a 16-bit sum would wrap to 0x0FFF and pass.
    if (offset >= hw->eeprom.word_size || u32(offset) + words > hw->eeprom.word_size) {
        HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE, "%s: Invalid EEPROM offset\n", name);
        return TUNDRO_ERR_EEPROM;
    }
    return TUNDRO_SUCCESS;
}

// A word register that reads all ones is the answer of a device that stopped decoding, unless the status
// register (which never reads all ones on a live device) still answers.
bool NoAnswer(tundro_hw* hw, u32 value) {
    // The status register is read only when the value is all ones, so an ordinary access costs no
    // extra read.
    return value == HWA_PCI_NO_ANSWER_DWORD &&
           _HwaCheckRegisterAnswer(TUNDRO_STATUS, tundro_read_reg(hw, TUNDRO_STATUS), 32) != HWA_SUCCESS;
}

} // namespace

s32 tundro_poll_eerd_eewr_done(tundro_hw* hw, u32 which) {
    TUNDRO_ENTER();
    // which selects the register: 0 polls the read one and any other value the write one.
    const u32 reg = which == 0 ? TUNDRO_EERD : TUNDRO_EEWR;
    for (u32 i = 0; i < TUNDRO_EERD_EEWR_POLLS; i++) {
        const u32 value = tundro_read_reg(hw, reg);
        // This has to come before the done test: all ones has the done bit set too, so a device
        // that is gone would otherwise look finished.
        if (NoAnswer(hw, value)) {
            return TUNDRO_ERR_EEPROM;
        }
        if (value & TUNDRO_NVM_RW_DONE) {
            return TUNDRO_SUCCESS;
        }
        HwaDelayMicroseconds(5);
    }
    TUNDRO_MSG("EEPROM read/write done polling timed out\n");
    return TUNDRO_ERR_EEPROM;
}

s32 tundro_read_eerd_buffer_generic(tundro_hw* hw, u16 offset, u16 words, u16* data) {
    TUNDRO_ENTER();
    s32 status = CheckEerdRange(hw, __func__, offset, words);
    if (status != TUNDRO_SUCCESS) {
        return status;
    }
    if (data == NULL) {
        return TUNDRO_ERR_INVALID_ARGUMENT;
    }
    // Each word is a command of its own: write its address with the start bit, wait for done, then
    // take the data from the same register.
    for (u32 i = 0; i < words; i++) {
        const u32 command = ((u32(offset) + i) << TUNDRO_NVM_RW_ADDR_SHIFT) | TUNDRO_NVM_RW_START;
        tundro_write_reg(hw, TUNDRO_EERD, command);
        status = tundro_poll_eerd_eewr_done(hw, 0);
        if (status != TUNDRO_SUCCESS) {
            TUNDRO_MSG("Eeprom read timed out\n");
            return status;
        }
        const u32 answer = tundro_read_reg(hw, TUNDRO_EERD);
        // Checked again because the device can stop answering between the poll and this read, and
        // 0xFFFF would then be passed off as data.
        if (NoAnswer(hw, answer)) {
            return TUNDRO_ERR_EEPROM;
        }
        data[i] = static_cast<u16>(answer >> TUNDRO_NVM_RW_DATA_SHIFT);
    }
    return TUNDRO_SUCCESS;
}

s32 tundro_read_eerd_generic(tundro_hw* hw, u16 offset, u16* data) {
    TUNDRO_ENTER();
    return tundro_read_eerd_buffer_generic(hw, offset, 1, data);
}

s32 tundro_write_eewr_buffer_generic(tundro_hw* hw, u16 offset, u16 words, u16* data) {
    TUNDRO_ENTER();
    s32 status = CheckEerdRange(hw, __func__, offset, words);
    if (status != TUNDRO_SUCCESS) {
        return status;
    }
    if (data == NULL) {
        return TUNDRO_ERR_INVALID_ARGUMENT;
    }
    for (u32 i = 0; i < words; i++) {
        // This first poll waits for a write that may still be under way; the second one confirms
        // this word. A failure stops there, with the words before it already written.
        status = tundro_poll_eerd_eewr_done(hw, 1);
        if (status != TUNDRO_SUCCESS) {
            TUNDRO_MSG("Eeprom write EEWR timed out\n");
            return status;
        }
        const u32 command = (u32(data[i]) << TUNDRO_NVM_RW_DATA_SHIFT) |
                            ((u32(offset) + i) << TUNDRO_NVM_RW_ADDR_SHIFT) | TUNDRO_NVM_RW_START;
        tundro_write_reg(hw, TUNDRO_EEWR, command);
        status = tundro_poll_eerd_eewr_done(hw, 1);
        if (status != TUNDRO_SUCCESS) {
            TUNDRO_MSG("Eeprom write EEWR timed out\n");
            return status;
        }
    }
    return TUNDRO_SUCCESS;
}

s32 tundro_write_eewr_generic(tundro_hw* hw, u16 offset, u16 data) {
    TUNDRO_ENTER();
    return tundro_write_eewr_buffer_generic(hw, offset, 1, &data);
}

// ---- bit-bang framing ---------------------------------------------------------------------------------

s32 tundro_acquire_eeprom(tundro_hw* hw) {
    TUNDRO_ENTER();
    // The software lock comes first, then the device's grant of the lines. On success the part is
    // selected with its clock low, and the caller has to finish with tundro_release_eeprom, which
    // gives both back.
    if (hw->mac.ops.acquire_swfw_sync == NULL ||
        hw->mac.ops.acquire_swfw_sync(hw, TUNDRO_SWFW_EEPROM) != TUNDRO_SUCCESS) {
        return TUNDRO_ERR_SWFW_SYNC;
    }
    const u32 reg = EepromControlRegister(hw);
    u32 eec = tundro_read_reg(hw, reg);
    tundro_write_reg(hw, reg, eec | TUNDRO_EEC_REQ);
    bool granted = false;
    for (u32 i = 0; i < TUNDRO_EEPROM_GRANT_POLLS; i++) {
        eec = tundro_read_reg(hw, reg);
        if (eec & TUNDRO_EEC_GNT) {
            granted = true;
            break;
        }
        HwaDelayMicroseconds(5);
    }
    if (!granted) {
        // Both claims are undone in reverse order: the request bit first, then the software lock.
        tundro_write_reg(hw, reg, eec & ~TUNDRO_EEC_REQ);
        TUNDRO_MSG("Could not acquire EEPROM grant\n");
        hw->mac.ops.release_swfw_sync(hw, TUNDRO_SWFW_EEPROM);
        return TUNDRO_ERR_EEPROM;
    }
    // Chip select is active low, so clearing CS selects the part; the clock has to be low before
    // the first bit goes out.
    eec &= ~(TUNDRO_EEC_CS | TUNDRO_EEC_SK);
    tundro_write_reg(hw, reg, eec);
    tundro_write_flush(hw);
    HwaDelayMicroseconds(1);
    return TUNDRO_SUCCESS;
}

s32 tundro_ready_eeprom(tundro_hw* hw) {
    TUNDRO_ENTER();
    // i counts microseconds in steps of 5, so the number of tries is a fifth of the limit. The
    // time spent shifting bits is not counted.
    for (u32 i = 0; i < TUNDRO_EEPROM_READY_US; i += 5) {
        // The part's status is asked for until its busy bit clears, because a part still finishing
        // a write does not take a read or write command.
        tundro_shift_out_eeprom_bits(hw, TUNDRO_SPI_RDSR, 8);
        const u16 status = tundro_shift_in_eeprom_bits(hw, 8);
        if ((status & TUNDRO_SPI_STATUS_BUSY) == 0) {
            return TUNDRO_SUCCESS;
        }
        HwaDelayMicroseconds(5);
        // Ends the status command, so that the next turn's opcode is taken as a new command.
        tundro_standby_eeprom(hw);
    }
    TUNDRO_MSG("SPI EEPROM Status error\n");
    return TUNDRO_ERR_EEPROM;
}

void tundro_standby_eeprom(tundro_hw* hw) {
    TUNDRO_ENTER();
    const u32 reg = EepromControlRegister(hw);
    u32 eec = tundro_read_reg(hw, reg);
    // Raising chip select ends the command in progress, and lowering it lets the part take a new
    // opcode. Without the pulse the next opcode would be read as more bits of the old command.
    eec |= TUNDRO_EEC_CS;
    tundro_write_reg(hw, reg, eec);
    tundro_write_flush(hw);
    HwaDelayMicroseconds(1);
    eec &= ~TUNDRO_EEC_CS;
    tundro_write_reg(hw, reg, eec);
    tundro_write_flush(hw);
    HwaDelayMicroseconds(1);
}

// eec is the caller's running copy of the control register. Changing it through the pointer keeps
// the caller's next write in step with the clock level.
void tundro_raise_eeprom_clk(tundro_hw* hw, u32* eec) {
    TUNDRO_ENTER();
    *eec |= TUNDRO_EEC_SK;
    tundro_write_reg(hw, EepromControlRegister(hw), *eec);
    tundro_write_flush(hw);
    HwaDelayMicroseconds(1);
}

void tundro_lower_eeprom_clk(tundro_hw* hw, u32* eec) {
    TUNDRO_ENTER();
    *eec &= ~TUNDRO_EEC_SK;
    tundro_write_reg(hw, EepromControlRegister(hw), *eec);
    tundro_write_flush(hw);
    HwaDelayMicroseconds(1);
}

void tundro_shift_out_eeprom_bits(tundro_hw* hw, u16 data, u16 count) {
    TUNDRO_ENTER();
    const u32 reg = EepromControlRegister(hw);
    u32 eec = tundro_read_reg(hw, reg);
    // Highest bit first: a count of 8 starts at mask 0x80, 16 at 0x8000, and 0 sends nothing. Bits
    // of data above the count are dropped, which SendCommand relies on for 8-bit addresses.
    for (u32 mask = count == 0 ? 0 : 1u << (count - 1); mask != 0; mask >>= 1) {
        if (data & mask) {
            eec |= TUNDRO_EEC_DI;
        } else {
            eec &= ~TUNDRO_EEC_DI;
        }
        // The data bit is put out and held before the clock rises, since the part samples its
        // input on the rising edge.
        tundro_write_reg(hw, reg, eec);
        tundro_write_flush(hw);
        HwaDelayMicroseconds(1);
        tundro_raise_eeprom_clk(hw, &eec);
        tundro_lower_eeprom_clk(hw, &eec);
    }
    // The data line is left low, so the last bit sent does not stay on it.
    eec &= ~TUNDRO_EEC_DI;
    tundro_write_reg(hw, reg, eec);
    tundro_write_flush(hw);
}

u16 tundro_shift_in_eeprom_bits(tundro_hw* hw, u16 count) {
    TUNDRO_ENTER();
    const u32 reg = EepromControlRegister(hw);
    u32 eec = tundro_read_reg(hw, reg);
    eec &= ~(TUNDRO_EEC_DO | TUNDRO_EEC_DI);
    u16 data = 0;
    for (u32 i = 0; i < count; i++) {
        // Shifting before each new bit makes the first bit received the highest: with a count of
        // 16 it ends up as bit 15.
        data = static_cast<u16>(data << 1);
        tundro_raise_eeprom_clk(hw, &eec);
        // Read while the clock is high. The fresh value also becomes the running copy used to
        // lower the clock again.
        eec = tundro_read_reg(hw, reg);
        eec &= ~TUNDRO_EEC_DI;
        if (eec & TUNDRO_EEC_DO) {
            data |= 1;
        }
        tundro_lower_eeprom_clk(hw, &eec);
    }
    return data;
}

void tundro_release_eeprom(tundro_hw* hw) {
    TUNDRO_ENTER();
    const u32 reg = EepromControlRegister(hw);
    u32 eec = tundro_read_reg(hw, reg);
    // The part is deselected before the request bit is dropped, so no half-finished command is
    // left on it when another agent gets the lines.
    eec |= TUNDRO_EEC_CS;
    eec &= ~TUNDRO_EEC_SK;
    tundro_write_reg(hw, reg, eec);
    tundro_write_flush(hw);
    HwaDelayMicroseconds(1);
    eec &= ~TUNDRO_EEC_REQ;
    tundro_write_reg(hw, reg, eec);
    hw->mac.ops.release_swfw_sync(hw, TUNDRO_SWFW_EEPROM);
    // The wait comes after the release and gives firmware or another agent time to take the lock
    // before this driver asks again. With the default delay it is 10 ms.
    HwaDelayMilliseconds(hw->eeprom.semaphore_delay);
}

namespace {

// The part moves the low byte of a word first, while the shift functions start at the highest bit:
// 0x1234 as shifted in is the word 0x3412.
u16 Swap16(u16 value) {
    return static_cast<u16>((value >> 8) | (value << 8));
}

// The opcode and the byte address of a word, with the ninth address bit of an 8-bit part in the opcode.
void SendCommand(tundro_hw* hw, u8 opcode, u32 word, bool* a8) {
    // Byte addresses are twice the word index: word 128 is byte 256 and needs a ninth bit. The
    // flag stays set once it is raised, which suits rising addresses; a new transfer has to start
    // with it false.
    if (hw->eeprom.address_bits == 8 && word >= 128) {
        *a8 = true;
    }
    tundro_shift_out_eeprom_bits(hw, static_cast<u16>(opcode | (*a8 ? TUNDRO_SPI_A8 : 0)), 8);
    tundro_shift_out_eeprom_bits(hw, static_cast<u16>(word * 2), hw->eeprom.address_bits);
}

} // namespace

s32 tundro_read_eeprom_buffer_bit_bang(tundro_hw* hw, u16 offset, u16 words, u16* data) {
    TUNDRO_ENTER();
    // No range check is made here; callers do that first. The part is acquired and released inside
    // this call, so the caller must not hold it already.
    s32 status = tundro_acquire_eeprom(hw);
    if (status != TUNDRO_SUCCESS) {
        return status;
    }
    if (tundro_ready_eeprom(hw) != TUNDRO_SUCCESS) {
        tundro_release_eeprom(hw);
        return TUNDRO_ERR_EEPROM;
    }
    bool a8 = false;
    for (u32 i = 0; i < words; i++) {
        // Each word gets its own standby, opcode and address, so a read does not depend on the
        // part counting addresses up by itself.
        tundro_standby_eeprom(hw);
        SendCommand(hw, TUNDRO_SPI_READ, u32(offset) + i, &a8);
        data[i] = Swap16(tundro_shift_in_eeprom_bits(hw, 16));
    }
    tundro_release_eeprom(hw);
    return TUNDRO_SUCCESS;
}

s32 tundro_write_eeprom_buffer_bit_bang(tundro_hw* hw, u16 offset, u16 words, u16* data) {
    TUNDRO_ENTER();
    s32 status = tundro_acquire_eeprom(hw);
    if (status != TUNDRO_SUCCESS) {
        return status;
    }
    if (tundro_ready_eeprom(hw) != TUNDRO_SUCCESS) {
        tundro_release_eeprom(hw);
        return TUNDRO_ERR_EEPROM;
    }
    bool a8 = false;
    const u32 page = hw->eeprom.word_page_size;
    for (u32 i = 0; i < words; i++) {
        tundro_standby_eeprom(hw);
        // The write enable is a command of its own and has to be ended by a standby before the
        // write opcode. The part drops it after a write, so it is sent again for each run.
        tundro_shift_out_eeprom_bits(hw, TUNDRO_SPI_WREN, 8);
        tundro_standby_eeprom(hw);
        SendCommand(hw, TUNDRO_SPI_WRITE, u32(offset) + i, &a8);
        // A page-write run: go on while the page has room and words remain.
        for (;;) {
            tundro_shift_out_eeprom_bits(hw, Swap16(data[i]), 16);
            // A run must not cross the end of a page, where the part would wrap to the page's
            // start. With a page of 32, offset 30 and 4 words, words 30 and 31 form one run and 32
            // and 33 the next. A page of 0 sends single words.
            if (page == 0 || (u32(offset) + i) % page == page - 1 || i + 1 >= words) {
                break;
            }
            // The run moves i along itself and the outer loop adds the last step, so no word is
            // sent twice or left out.
            i++;
        }
        // Raising chip select here makes the part start its internal write; the 10 ms let it
        // finish before the next command.
        tundro_standby_eeprom(hw);
        HwaDelayMilliseconds(10);
    }
    tundro_release_eeprom(hw);
    return TUNDRO_SUCCESS;
}

s32 tundro_read_eeprom_bit_bang_generic(tundro_hw* hw, u16 offset, u16* data) {
    TUNDRO_ENTER();
    if (hw->eeprom.ops.init_params != NULL) {
        (void)hw->eeprom.ops.init_params(hw);
    }
    // While no part has been found word_size can be 0, and this test then refuses each offset
    // before the lines are touched.
    if (offset >= hw->eeprom.word_size) {
        return TUNDRO_ERR_EEPROM;
    }
    return tundro_read_eeprom_buffer_bit_bang(hw, offset, 1, data);
}

s32 tundro_write_eeprom_generic(tundro_hw* hw, u16 offset, u16 data) {
    TUNDRO_ENTER();
    if (hw->eeprom.ops.init_params != NULL) {
        (void)hw->eeprom.ops.init_params(hw);
    }
    if (offset >= hw->eeprom.word_size) {
        return TUNDRO_ERR_EEPROM;
    }
    return tundro_write_eeprom_buffer_bit_bang(hw, offset, 1, &data);
}

namespace {

s32 CheckBitBangRange(tundro_hw* hw, u16 offset, u16 words, const u16* data) {
    if (hw->eeprom.ops.init_params != NULL) {
        (void)hw->eeprom.ops.init_params(hw);
    }
    if (words == 0 || data == NULL) {
        return TUNDRO_ERR_INVALID_ARGUMENT;
    }
    // A range that ends exactly at the last word passes: offset 0x3FF0 with 0x10 words on a part
    // of 0x4000.
    if (u32(offset) + words > hw->eeprom.word_size) {
        return TUNDRO_ERR_EEPROM;
    }
    return TUNDRO_SUCCESS;
}

} // namespace

s32 tundro_read_eeprom_buffer_bit_bang_generic(tundro_hw* hw, u16 offset, u16 words, u16* data) {
    TUNDRO_ENTER();
    s32 status = CheckBitBangRange(hw, offset, words, data);
    // Each chunk acquires and releases the part on its own, so other agents get a turn in between.
    // A long read is therefore not one consistent snapshot.
    for (u32 done = 0; status == TUNDRO_SUCCESS && done < words; done += TUNDRO_EEPROM_CHUNK_WORDS) {
        const u32 count = words - done < TUNDRO_EEPROM_CHUNK_WORDS ? words - done : TUNDRO_EEPROM_CHUNK_WORDS;
        status = tundro_read_eeprom_buffer_bit_bang(hw, static_cast<u16>(offset + done),
                                                    static_cast<u16>(count), data + done);
    }
    return status;
}

s32 tundro_write_eeprom_buffer_bit_bang_generic(tundro_hw* hw, u16 offset, u16 words, u16* data) {
    TUNDRO_ENTER();
    s32 status = CheckBitBangRange(hw, offset, words, data);
    if (status != TUNDRO_SUCCESS) {
        return status;
    }
    u16 kept[TUNDRO_EEPROM_PAGE_DETECT_WORDS];
    u16 keptAt = 0;
    bool detected = false;
    if (hw->eeprom.word_page_size == 0 && words > TUNDRO_EEPROM_PAGE_DETECT_WORDS) {
        // The detection's run wraps inside the part's page; from an offset off a 128-word boundary the
        // wrap lands on words before the offset, which this write never puts back. It runs at the first
        // boundary inside the range instead, and not at all when the range holds no whole 128-word block
        // (the words then go one by one).
        // The detection's pattern is only meant to be overwritten by this write: the block is kept, and
        // put back when the write fails, so a refused write leaves the NVM as it found it there.
        const u32 block = TUNDRO_EEPROM_PAGE_DETECT_WORDS;
        // Rounds the offset up to a block boundary. With blocks of 128 words, offset 100 and 300
        // words give 128, and 128 + 128 lies within 400, so detection runs there. With 150 words
        // the range ends at 250 and it does not run.
        const u32 aligned = (u32(offset) + block - 1) / block * block;
        // Detection also depends on reading the old contents first, because without them the block
        // could not be put back.
        if (aligned + block <= u32(offset) + words &&
            tundro_read_eeprom_buffer_bit_bang(hw, static_cast<u16>(aligned), static_cast<u16>(block),
                                               kept) == TUNDRO_SUCCESS) {
            keptAt = static_cast<u16>(aligned);
            detected = true;
            (void)tundro_detect_eeprom_page_size_generic(hw, keptAt);
        }
    }
    // Writes the whole range, the detection block included, so the test pattern is replaced by the
    // caller's words.
    for (u32 done = 0; status == TUNDRO_SUCCESS && done < words; done += TUNDRO_EEPROM_CHUNK_WORDS) {
        const u32 count = words - done < TUNDRO_EEPROM_CHUNK_WORDS ? words - done : TUNDRO_EEPROM_CHUNK_WORDS;
        status = tundro_write_eeprom_buffer_bit_bang(hw, static_cast<u16>(offset + done),
                                                     static_cast<u16>(count), data + done);
    }
    // This puts back the detection block alone; words written outside it before the failure keep
    // their new values.
    if (status != TUNDRO_SUCCESS && detected) {
        (void)tundro_write_eeprom_buffer_bit_bang(hw, keptAt, TUNDRO_EEPROM_PAGE_DETECT_WORDS, kept);
    }
    return status;
}

s32 tundro_detect_eeprom_page_size_generic(tundro_hw* hw, u16 offset) {
    TUNDRO_ENTER();
    u16 pattern[TUNDRO_EEPROM_PAGE_DETECT_WORDS];
    for (u16 i = 0; i < TUNDRO_EEPROM_PAGE_DETECT_WORDS; i++) {
        pattern[i] = i;
    }
    // One run as if the page held all 128 words: the part wraps inside its real page, so the first word
    // ends up holding the word that was sent a page later.
    hw->eeprom.word_page_size = TUNDRO_EEPROM_PAGE_DETECT_WORDS;
    s32 status = tundro_write_eeprom_buffer_bit_bang(hw, offset, TUNDRO_EEPROM_PAGE_DETECT_WORDS, pattern);
    // Set back to 0 at once, so an early return leaves single-word writes instead of a page size
    // that is not the part's.
    hw->eeprom.word_page_size = 0;
    if (status != TUNDRO_SUCCESS) {
        return status;
    }
    u16 first = 0;
    // With 128 words numbered 0 to 127 and a real page of 32, the last round leaves 96 in the
    // first word, and 128 - 96 gives the page of 32.
    status = tundro_read_eeprom_buffer_bit_bang(hw, offset, 1, &first);
    // Only a power-of-two page up to the run's length is one the part can have; anything else (a failed
    // read among them) would let later page runs wrap over words they do not write, so the words then go
    // one by one.
    const u32 page = TUNDRO_EEPROM_PAGE_DETECT_WORDS - (first < TUNDRO_EEPROM_PAGE_DETECT_WORDS ? first : 0u);
    // A power of two has a single bit set, so page & (page - 1) is 0 for 32 but not for 96. A part
    // that did not wrap reads back 0, which gives a page of 128.
    const bool plausible =
        status == TUNDRO_SUCCESS && first < TUNDRO_EEPROM_PAGE_DETECT_WORDS && (page & (page - 1)) == 0;
    hw->eeprom.word_page_size = static_cast<u16>(plausible ? page : 0u);
    TUNDRO_MSG("Detected EEPROM page size = %d words.", int(hw->eeprom.word_page_size));
    return status;
}

// ---- checksum -----------------------------------------------------------------------------------------

s32 tundro_calc_checksum_sections(tundro_hw* hw, s32 (*read)(tundro_hw* hw, u16 offset, u16* data),
                                  const u16* image, u32 image_words, bool module_pointers,
                                  const char* caller) {
    // An image's words are its own: one it does not hold is a section running past its end, which no
    // checksum of it can count.
    auto word = [&](u32 offset, u16* value) -> bool {
        if (image != NULL) {
            if (offset >= image_words) {
                return false;
            }
            *value = image[offset];
            return true;
        }
        if (read(hw, static_cast<u16>(offset), value) != TUNDRO_SUCCESS) {
            HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE, "%s: EEPROM read failed\n", caller);
            return false;
        }
        return true;
    };
    const u32 size = hw->eeprom.word_size;
    u16 sum = 0;
    u16 value = 0;
    // Sums the words up to the checksum word but not that word itself, so the result does not
    // depend on the checksum stored now.
    for (u32 i = 0; i < TUNDRO_EEPROM_CHECKSUM_WORD; i++) {
        if (!word(i, &value)) {
            return TUNDRO_ERR_EEPROM;
        }
        sum = static_cast<u16>(sum + value);
    }
    // Each pointer in this range names a section that starts with its length. The words after the
    // length are summed; the length word is not.
    for (u32 i = TUNDRO_EEPROM_PTR_FIRST; i <= TUNDRO_EEPROM_PTR_LAST; i++) {
        // Words 4 and 5 point at the firmware modules, which have checksums of their own.
        if (module_pointers && (i == 0x04 || i == 0x05)) {
            continue;
        }
        u16 pointer = 0;
        if (!word(i, &pointer)) {
            return TUNDRO_ERR_EEPROM;
        }
        // Blank pointers are skipped. With module_pointers set, a section that starts at or past
        // the part's size, or runs to or past it, is skipped too instead of failing.
        if (pointer == 0 || pointer == 0xFFFF || (module_pointers && pointer >= size)) {
            continue;
        }
        u16 length = 0;
        if (!word(pointer, &length)) {
            return TUNDRO_ERR_EEPROM;
        }
        if (length == 0 || length == 0xFFFF || (module_pointers && u32(pointer) + length >= size)) {
            continue;
        }
        for (u32 j = u32(pointer) + 1; j <= u32(pointer) + length; j++) {
            // The device's word offsets are 16 bits wide.
            if (!word(image != NULL ? j : static_cast<u16>(j), &value)) {
                return TUNDRO_ERR_EEPROM;
            }
            sum = static_cast<u16>(sum + value);
        }
    }
    // The checksum is what the summed words still lack to reach TUNDRO_EEPROM_SUM modulo 0x10000.
    // It is widened from 16 unsigned bits, so it cannot be negative and callers can tell it from
    // an error code.
    return static_cast<s32>(static_cast<u16>(TUNDRO_EEPROM_SUM - sum));
}

s32 tundro_calc_eeprom_checksum_generic(tundro_hw* hw) {
    TUNDRO_ENTER();
    if (hw->eeprom.ops.read == NULL) {
        return TUNDRO_ERR_EEPROM;
    }
    return tundro_calc_checksum_sections(hw, hw->eeprom.ops.read, NULL, 0, false, __func__);
}

s32 tundro_validate_eeprom_checksum_generic(tundro_hw* hw, u16* checksum) {
    TUNDRO_ENTER();
    if (hw->eeprom.ops.read == NULL || hw->eeprom.ops.calc_checksum == NULL) {
        return TUNDRO_ERR_EEPROM;
    }
    u16 word = 0;
    // Word 0 is read just to see whether the EEPROM answers, so an access problem is reported with
    // the read's own status before the long walk starts.
    s32 status = hw->eeprom.ops.read(hw, 0, &word);
    if (status != TUNDRO_SUCCESS) {
        TUNDRO_MSG("EEPROM read failed\n");
        return status;
    }
    const s32 calculated = hw->eeprom.ops.calc_checksum(hw);
    // A negative result is an error code from the walk; a checksum lies between 0 and 0xFFFF.
    if (calculated < 0) {
        return calculated;
    }
    u16 stored = 0;
    status = hw->eeprom.ops.read(hw, TUNDRO_EEPROM_CHECKSUM_WORD, &stored);
    if (status != TUNDRO_SUCCESS) {
        TUNDRO_MSG("EEPROM read failed\n");
        return status;
    }
    // The calculated value is handed out on a mismatch too, so a caller can tell what the stored
    // word was compared with.
    if (checksum != NULL) {
        *checksum = static_cast<u16>(calculated);
    }
    return stored == static_cast<u16>(calculated) ? TUNDRO_SUCCESS : TUNDRO_ERR_EEPROM_CHECKSUM;
}

s32 tundro_update_eeprom_checksum_generic(tundro_hw* hw) {
    TUNDRO_ENTER();
    if (hw->eeprom.ops.read == NULL || hw->eeprom.ops.calc_checksum == NULL || hw->eeprom.ops.write == NULL) {
        return TUNDRO_ERR_EEPROM;
    }
    u16 word = 0;
    const s32 status = hw->eeprom.ops.read(hw, 0, &word);
    if (status != TUNDRO_SUCCESS) {
        TUNDRO_MSG("EEPROM read failed\n");
        return status;
    }
    const s32 calculated = hw->eeprom.ops.calc_checksum(hw);
    if (calculated < 0) {
        return calculated;
    }
    // This writes the checksum word alone. Changes to the other words must be finished before this
    // call, or the stored value will not match them.
    return hw->eeprom.ops.write(hw, TUNDRO_EEPROM_CHECKSUM_WORD, static_cast<u16>(calculated));
}

// ---- the raw part-number copy
// ------------------------------------------------------------------------------

namespace {

// Words 0x15 and 0x16 from an image (at least 23 words) or the NVM.
s32 ReadPbaWords(tundro_hw* hw, const u16* eeprom_buf, u32 buf_size, u16* words) {
    if (eeprom_buf != NULL) {
        if (buf_size < TUNDRO_PBA_IMAGE_MIN_WORDS) {
            return TUNDRO_ERR_PARAM;
        }
        words[0] = eeprom_buf[TUNDRO_NVM_PBA_WORD_0];
        words[1] = eeprom_buf[TUNDRO_NVM_PBA_WORD_1];
        return TUNDRO_SUCCESS;
    }
    if (hw->eeprom.ops.read_buffer == NULL) {
        return TUNDRO_NOT_IMPLEMENTED;
    }
    // Both words come from one read of two, which relies on the second lying right after the
    // first.
    return hw->eeprom.ops.read_buffer(hw, TUNDRO_NVM_PBA_WORD_0, 2, words);
}

} // namespace

s32 tundro_get_pba_block_size(tundro_hw* hw, u16* eeprom_buf, u32 buf_size, u16* block_size) {
    TUNDRO_ENTER();
    u16 words[2] = {0, 0};
    s32 status = ReadPbaWords(hw, eeprom_buf, buf_size, words);
    if (status != TUNDRO_SUCCESS) {
        return status;
    }
    // Stays 0 when the number is held directly in the two words, so success with a size of 0 means
    // that there is no block to copy.
    u16 length = 0;
    if (words[0] == TUNDRO_NVM_PBA_PTR_GUARD) {
        if (eeprom_buf != NULL) {
            // The pointer is itself a word of the image and can hold anything, so it is checked
            // before it serves as an index.
            if (words[1] >= buf_size) {
                return TUNDRO_ERR_PARAM;
            }
            length = eeprom_buf[words[1]];
        } else {
            status = tundro_read_eeprom(hw, words[1], &length);
            if (status != TUNDRO_SUCCESS) {
                return status;
            }
        }
        if (length == 0 || length == 0xFFFF) {
            return TUNDRO_ERR_PBA_SECTION;
        }
    }
    if (block_size != NULL) {
        *block_size = length;
    }
    return TUNDRO_SUCCESS;
}

s32 tundro_read_pba_raw(tundro_hw* hw, u16* eeprom_buf, u32 buf_size, u16 max_block_size, tundro_pba* pba) {
    TUNDRO_ENTER();
    if (pba == NULL) {
        return TUNDRO_ERR_PARAM;
    }
    s32 status = ReadPbaWords(hw, eeprom_buf, buf_size, pba->words);
    // A number held directly is complete with the two words, so pba_block may be NULL then; it is
    // asked for only when a block follows.
    if (status != TUNDRO_SUCCESS || pba->words[0] != TUNDRO_NVM_PBA_PTR_GUARD) {
        return status;
    }
    if (pba->pba_block == NULL) {
        return TUNDRO_ERR_PARAM;
    }
    u16 size = 0;
    status = tundro_get_pba_block_size(hw, eeprom_buf, buf_size, &size);
    if (status != TUNDRO_SUCCESS) {
        return status;
    }
    // The size is in words and counts the length word too, so max_block_size has to leave room for
    // it. Nothing is copied when the buffer is too small.
    if (size > max_block_size) {
        return TUNDRO_ERR_PARAM;
    }
    const u16 pointer = pba->words[1];
    if (eeprom_buf == NULL) {
        return tundro_read_eeprom_buffer(hw, pointer, size, pba->pba_block);
    }
    if (u32(pointer) + size >= buf_size) {
        return TUNDRO_ERR_PARAM;
    }
    for (u32 i = 0; i < size; i++) {
        pba->pba_block[i] = eeprom_buf[pointer + i];
    }
    return TUNDRO_SUCCESS;
}

s32 tundro_write_pba_raw(tundro_hw* hw, u16* eeprom_buf, u32 buf_size, tundro_pba* pba) {
    TUNDRO_ENTER();
    if (pba == NULL) {
        return TUNDRO_ERR_PARAM;
    }
    // The common writer gets this device's word numbers and status codes, and a function that
    // sends NVM writes through the EEPROM entry point.
    return _HwaWritePartNumberRecord(eeprom_buf, buf_size, pba->words, pba->pba_block,
                                     TUNDRO_NVM_PBA_PTR_GUARD, TUNDRO_NVM_PBA_WORD_0, TUNDRO_SUCCESS,
                                     TUNDRO_ERR_PARAM, [hw](u16 offset, u16 count, u16* data) {
                                         return tundro_write_eeprom_buffer(hw, offset, count, data);
                                     });
}

// ---- generic MAC operations -------------------------------------------------------------------------------

u16 tundro_read_pci_cfg_word(tundro_hw* hw, u32 offset) {
    return _HwaReadPciConfigWord(hw->back, offset);
}

namespace {

bool IsT101(const tundro_hw* hw) {
    return hw->mac.type == tundro_mac_t101;
}
bool IsT106(const tundro_hw* hw) {
    return hw->mac.type == tundro_mac_t106_x || hw->mac.type == tundro_mac_t106_a;
}
// The fourth generation on (t105, t106_x, t106_a).
bool FromT105(const tundro_hw* hw) {
    return hw->mac.type == tundro_mac_t105 || IsT106(hw);
}
u32 FuncCtrlRegister(const tundro_hw* hw) {
    return hw->mvals != NULL ? hw->mvals->func_ctrl : TUNDRO_FUNC_CTRL;
}
u32 FwStatusRegister(const tundro_hw* hw) {
    return hw->mvals != NULL ? hw->mvals->fw_status : TUNDRO_FWSM;
}

} // namespace

s32 tundro_init_hw_generic(tundro_hw* hw) {
    TUNDRO_ENTER();
    s32 status = tundro_reset_hw(hw);
    // A missing SFP module does not stop the start: the MAC is still brought up, and the start's
    // status replaces the reset's.
    if (status == TUNDRO_SUCCESS || status == TUNDRO_ERR_SFP_NOT_PRESENT) {
        status = tundro_start_hw(hw);
    }
    // Runs after a failed reset or start as well, and its own result is dropped, so it cannot
    // change the status returned.
    if (hw->mac.ops.init_led_link_act != NULL) {
        (void)hw->mac.ops.init_led_link_act(hw);
    }
    if (status != TUNDRO_SUCCESS) {
        TUNDRO_MSG("Failed to initialize HW, STATUS = %d\n", status);
    }
    return status;
}

s32 tundro_start_hw_generic(tundro_hw* hw) {
    TUNDRO_ENTER();
    // Stored for later use: tundro_need_crosstalk_fix decides by this field on link checks.
    hw->phy.media_type = tundro_get_media_type(hw);
    (void)tundro_clear_vfta(hw);
    (void)tundro_clear_hw_cntrs(hw);
    tundro_write_reg(hw, TUNDRO_CTRL_EXT, tundro_read_reg(hw, TUNDRO_CTRL_EXT) | TUNDRO_CTRL_EXT_NS_DIS);
    tundro_write_flush(hw);
    const s32 status = tundro_setup_fc(hw);
    // A MAC type without a flow control setup answers TUNDRO_NOT_IMPLEMENTED, which is no reason
    // to stop the start.
    if (status != TUNDRO_SUCCESS && status != TUNDRO_NOT_IMPLEMENTED) {
        TUNDRO_MSG("Flow control setup failed, returning %d\n", status);
        return status;
    }
    hw->check_sfp_presence = false;
    if (hw->mac.type == tundro_mac_t102 || IsT106(hw)) {
        // Starts at 0 because the status of the call is ignored: if the word is not filled in, the
        // bit below counts as clear and presence checking is turned on.
        u16 caps = 0;
        (void)tundro_get_device_caps(hw, &caps);
        // The bit works the negative way: set, it turns presence checking off.
        hw->check_sfp_presence = (caps & TUNDRO_NVM_DEVICE_CAPS_NO_SFP_PRESENCE) == 0;
    }
    // Cleared last, so a start that fails on flow control leaves the adapter marked as it was.
    hw->adapter_stopped = false;
    return TUNDRO_SUCCESS;
}

s32 tundro_start_hw_gen2(tundro_hw* hw) {
    TUNDRO_ENTER();
    for (u32 n = 0; n < hw->mac.max_tx_queues; n++) {
        // TXQSEL selects the queue that the TXRATE write after it applies to, so the two writes
        // must stay together and in this order.
        tundro_write_reg(hw, TUNDRO_TXQSEL, n);
        tundro_write_reg(hw, TUNDRO_TXRATE, 0);
    }
    tundro_write_flush(hw);
    // Relaxed ordering off.
    for (u32 n = 0; n < hw->mac.max_tx_queues; n++) {
        tundro_write_reg(hw, TUNDRO_TXWB(n), tundro_read_reg(hw, TUNDRO_TXWB(n)) & ~TUNDRO_TXWB_RO);
    }
    for (u32 n = 0; n < hw->mac.max_rx_queues; n++) {
        tundro_write_reg(hw, TUNDRO_RXWB(n), tundro_read_reg(hw, TUNDRO_RXWB(n)) & ~TUNDRO_RXWB_RO);
    }
    return TUNDRO_SUCCESS;
}

void tundro_enable_relaxed_ordering_gen2(tundro_hw* hw) {
    TUNDRO_ENTER();
    // The reverse of what tundro_start_hw_gen2 does to the same registers, so it lasts only when
    // called after that start.
    for (u32 n = 0; n < hw->mac.max_tx_queues; n++) {
        tundro_write_reg(hw, TUNDRO_TXWB(n), tundro_read_reg(hw, TUNDRO_TXWB(n)) | TUNDRO_TXWB_RO);
    }
    for (u32 n = 0; n < hw->mac.max_rx_queues; n++) {
        tundro_write_reg(hw, TUNDRO_RXWB(n), tundro_read_reg(hw, TUNDRO_RXWB(n)) | TUNDRO_RXWB_RO);
    }
}

s32 tundro_clear_hw_cntrs_generic(tundro_hw* hw) {
    TUNDRO_ENTER();
    const bool t101 = IsT101(hw);
    // The counters are cleared by being read, so the values are dropped. The t101 branches are
    // there because that MAC type has some of them at other addresses.
    auto touch = [hw](u32 reg) { (void)tundro_read_reg(hw, reg); };
    for (u32 reg : {0x4000u, 0x4004u, 0x4008u, 0x4010u}) {
        touch(reg);
    }
    for (u32 i = 0; i < 8; i++) {
        touch(0x3FA0 + 4 * i);
    }
    for (u32 reg : {0x4034u, 0x4038u, 0x4040u, 0x3F60u, 0x3F68u}) {
        touch(reg);
    }
    touch(t101 ? 0xCF60 : 0x41A4);
    touch(t101 ? 0xCF68 : 0x41A8);
    for (u32 i = 0; i < 8; i++) {
        touch(0x3F00 + 4 * i);
        touch(0x3F20 + 4 * i);
        touch((t101 ? 0xCF00 : 0x4140) + 4 * i);
        touch((t101 ? 0xCF20 : 0x4160) + 4 * i);
    }
    if (!t101) {
        for (u32 i = 0; i < 8; i++) {
            touch(0x3240 + 4 * i);
        }
    }
    for (u32 i = 0; i < 10; i++) {
        touch(0x405C + 4 * i);
    }
    for (u32 reg : {0x4088u, 0x408Cu, 0x4090u, 0x4094u}) {
        touch(reg);
    }
    if (t101) {
        for (u32 i = 0; i < 8; i++) {
            touch(0x3FC0 + 4 * i);
        }
    }
    for (u32 i = 0; i < 6; i++) {
        touch(0x40A4 + 4 * i);
    }
    for (u32 reg : {0xCF90u, 0x40C0u, 0x40C4u}) {
        touch(reg);
    }
    for (u32 i = 0; i < 10; i++) {
        touch(0x40D0 + 4 * i);
    }
    // The queue registers repeat at a fixed stride: for queue 2 the first read goes to 0x1030 +
    // 0x80 = 0x10B0.
    for (u32 q = 0; q < 16; q++) {
        touch(0x1030 + 0x40 * q);
        touch(0x6030 + 0x40 * q);
        if (t101) {
            touch(0x1034 + 0x40 * q);
            touch(0x6034 + 0x40 * q);
        } else {
            touch(0x1034 + 0x40 * q);
            touch(0x1038 + 0x40 * q);
            touch(0x8700 + 8 * q);
            touch(0x8704 + 8 * q);
            touch(0x1430 + 0x40 * q);
        }
    }
    if ((hw->mac.type == tundro_mac_t104 || hw->mac.type == tundro_mac_t105) && !hw->mac.limited_platform) {
        // An id of 0 means that the PHY has not been identified yet, so that is done before its
        // registers are read.
        if (hw->phy.id == 0) {
            (void)tundro_identify_phy(hw);
        }
        u16 value = 0;
        // These reads are made for their side effect too: value and status are dropped, and a
        // failed one does not fail the call.
        for (u32 reg : {59408u, 59409u, 59424u, 59425u}) {
            if (hw->phy.ops.read_reg != NULL) {
                (void)hw->phy.ops.read_reg(hw, reg, 3, &value);
            }
        }
    }
    return TUNDRO_SUCCESS;
}

u16 tundro_get_pcie_msix_count_generic(tundro_hw* hw) {
    TUNDRO_ENTER();
    u32 offset = 0;
    u16 cap = 0;
    switch (hw->mac.type) {
    case tundro_mac_t101:
        offset = TUNDRO_PCI_MSIX_CTRL_T101;
        cap = 19;
        break;
    case tundro_mac_t102:
    case tundro_mac_t104:
    case tundro_mac_t105:
    case tundro_mac_t106_x:
    case tundro_mac_t106_a:
        offset = TUNDRO_PCI_MSIX_CTRL;
        cap = 64;
        break;
    default:
        return 1;
    }
    // The field holds the number of vectors less one: 63 means 64. The result is then limited to
    // what the MAC type allows, so 64 would become 19 on t101.
    u16 count = static_cast<u16>((tundro_read_pci_cfg_word(hw, offset) & TUNDRO_PCI_MSIX_COUNT_MASK) + 1);
    return count > cap ? cap : count;
}

void tundro_set_pci_config_data_generic(tundro_hw* hw, u16 link_status) {
    // A bus type set earlier is kept; the default is filled in only when there is none.
    if (hw->bus.type == 0) {
        hw->bus.type = 3; // PCI Express
    }
    // The field is the number of lanes. A width other than 1, 2, 4 or 8 is recorded as 0.
    switch ((link_status & TUNDRO_PCI_LINK_WIDTH_MASK) >> 4) {
    case 0x1:
        hw->bus.width = 1;
        break;
    case 0x2:
        hw->bus.width = 2;
        break;
    case 0x4:
        hw->bus.width = 4;
        break;
    case 0x8:
        hw->bus.width = 8;
        break;
    default:
        hw->bus.width = 0;
        break;
    }
    // Speeds are in megatransfers per second on a lane, one value for each of the first three PCI
    // Express generations; 0 stands for a code not listed.
    switch (link_status & TUNDRO_PCI_LINK_SPEED_MASK) {
    case 1:
        hw->bus.speed = 2500;
        break;
    case 2:
        hw->bus.speed = 5000;
        break;
    case 3:
        hw->bus.speed = 8000;
        break;
    default:
        hw->bus.speed = 0;
        break;
    }
    if (hw->mac.ops.set_lan_id != NULL) {
        hw->mac.ops.set_lan_id(hw);
    }
}

s32 tundro_get_bus_info_generic(tundro_hw* hw) {
    TUNDRO_ENTER();
    tundro_set_pci_config_data_generic(hw, tundro_read_pci_cfg_word(hw, TUNDRO_PCI_LINK_STATUS));
    return TUNDRO_SUCCESS;
}

void tundro_set_lan_id_multi_port_pcie(tundro_hw* hw) {
    TUNDRO_ENTER();
    const u32 status = tundro_read_reg(hw, TUNDRO_STATUS);
    hw->bus.func = static_cast<u16>((status & TUNDRO_STATUS_LAN_ID_MASK) >> TUNDRO_STATUS_LAN_ID_SHIFT);
    // lan_id is taken before the swap below, so it keeps the port as the status register gives it,
    // while func follows the swap: with the swap bit set, port 0 has lan_id 0 and func 1.
    hw->bus.lan_id = static_cast<u8>(hw->bus.func);
    if (tundro_read_reg(hw, FuncCtrlRegister(hw)) & TUNDRO_FUNC_CTRL_SWAP) {
        hw->bus.func ^= 0x1;
    }
    if (hw->device_id == TUNDRO_DEV_ID_T106_A_11) {
        // Starts at 0 because the read's status is ignored, so a word that is not filled in gives
        // instance 0.
        u16 word = 0;
        (void)tundro_read_eeprom(hw, TUNDRO_NVM_INSTANCE_ID_WORD, &word);
        hw->bus.instance_id = static_cast<u16>((word >> 4) & 0x1);
    }
}

s32 tundro_stop_adapter_generic(tundro_hw* hw) {
    TUNDRO_ENTER();
    // The order matters: receive is stopped and interrupts are masked before the queues are
    // flushed, and bus mastering goes last, when the queues have had time to settle.
    hw->adapter_stopped = true;
    tundro_disable_rx(hw);
    // Masks the interrupt causes first; the read that follows drops what was already pending, and
    // nothing new is raised in between.
    tundro_write_reg(hw, TUNDRO_EIMC, 0xFFFFFFFF);
    (void)tundro_read_reg(hw, TUNDRO_EICR);
    for (u32 n = 0; n < hw->mac.max_tx_queues; n++) {
        // The flush bit is written alone, so the queue's enable bit is cleared by the same write.
        // The receive queues below keep their other settings instead.
        tundro_write_reg(hw, TUNDRO_TXQC(n), TUNDRO_TXQC_SWFLSH);
    }
    for (u32 n = 0; n < hw->mac.max_rx_queues; n++) {
        u32 value = tundro_read_reg(hw, TUNDRO_RXQC(n));
        value &= ~TUNDRO_RXQC_ENABLE;
        value |= TUNDRO_RXQC_SWFLSH;
        tundro_write_reg(hw, TUNDRO_RXQC(n), value);
    }
    tundro_write_flush(hw);
    HwaDelayMilliseconds(2);
    return tundro_disable_pcie_master(hw);
}

u32 tundro_pcie_timeout_poll(tundro_hw* hw) {
    TUNDRO_ENTER();
    // Turns the completion timeout from PCI configuration space into a number of 100 us polls:
    // 1430 is 143 ms, and the default of 880 is 88 ms. Callers have to keep the 100 us step for
    // these counts to hold.
    switch (tundro_read_pci_cfg_word(hw, TUNDRO_PCI_DEVICE_CONTROL2) & TUNDRO_PCI_COMPLETION_TIMEOUT_MASK) {
    case 6:
        return 1430;
    case 9:
        return 5720;
    case 10:
        return 22000;
    case 13:
        return 88000;
    case 14:
        return 37400;
    default:
        return 880;
    }
}

s32 tundro_disable_pcie_master(tundro_hw* hw) {
    TUNDRO_ENTER();
    tundro_write_reg(hw, TUNDRO_CTRL, TUNDRO_CTRL_GIO_DIS);
    // 800 polls of 100 us give outstanding requests 80 ms to finish.
    for (u32 i = 0; i < 800; i++) {
        if ((tundro_read_reg(hw, TUNDRO_STATUS) & TUNDRO_STATUS_GIO) == 0) {
            return TUNDRO_SUCCESS;
        }
        HwaDelayMicroseconds(100);
    }
    TUNDRO_MSG("GIO Master Disable bit didn't clear - requesting resets\n");
    // The flag is what makes tundro_clear_tx_pending do its work later. It is set even where this
    // function goes on to return success.
    hw->mac.flags |= TUNDRO_FLAGS_DOUBLE_RESET_REQUIRED;
    // From t105 on the pending bit in configuration space is not waited for, and the flag alone
    // records the timeout.
    if (FromT105(hw)) {
        return TUNDRO_SUCCESS;
    }
    const u32 polls = tundro_pcie_timeout_poll(hw);
    for (u32 i = 0; i < polls; i++) {
        HwaDelayMicroseconds(100);
        if ((tundro_read_pci_cfg_word(hw, TUNDRO_PCI_DEVICE_STATUS) &
             TUNDRO_PCI_DEVICE_STATUS_TRANSACTION_PENDING) == 0) {
            return TUNDRO_SUCCESS;
        }
    }
    TUNDRO_MSG("PCIe transaction pending bit also did not clear.\n\n");
    return TUNDRO_ERR_MASTER_REQUESTS_PENDING;
}

void tundro_clear_tx_pending(tundro_hw* hw) {
    TUNDRO_ENTER();
    // There is something to clear only after a master disable that timed out; otherwise the
    // registers are left alone.
    if ((hw->mac.flags & TUNDRO_FLAGS_DOUBLE_RESET_REQUIRED) == 0) {
        return;
    }
    // The old value is kept so that loopback can be undone by the last write of this function.
    const u32 hlreg0 = tundro_read_reg(hw, TUNDRO_HLREG0);
    tundro_write_reg(hw, TUNDRO_HLREG0, hlreg0 | TUNDRO_HLREG0_LPBK);
    tundro_write_flush(hw);
    HwaDelayMilliseconds(3);
    const u32 polls = tundro_pcie_timeout_poll(hw);
    for (u32 i = 0; i < polls; i++) {
        HwaDelayMicroseconds(100);
        if ((tundro_read_pci_cfg_word(hw, TUNDRO_PCI_DEVICE_STATUS) &
             TUNDRO_PCI_DEVICE_STATUS_TRANSACTION_PENDING) == 0) {
            // Whether the bit cleared or the polls ran out, the buffers are cleared below; a
            // timeout is not reported.
            break;
        }
    }
    const u32 gcr_ext = tundro_read_reg(hw, TUNDRO_GCR_EXT);
    tundro_write_reg(hw, TUNDRO_GCR_EXT, gcr_ext | TUNDRO_GCR_EXT_BUFFERS_CLEAR);
    tundro_write_flush(hw);
    HwaDelayMicroseconds(20);
    // The clear bit is a pulse: set, held for 20 us, then taken back by writing the old value.
    // Leaving loopback comes after that.
    tundro_write_reg(hw, TUNDRO_GCR_EXT, gcr_ext);
    tundro_write_reg(hw, TUNDRO_HLREG0, hlreg0);
}

s32 tundro_enable_rx_dma_generic(tundro_hw* hw, u32 value) {
    TUNDRO_ENTER();
    // This looks at the enable bit of value alone; its other bits do not reach the register.
    if (value & TUNDRO_RXCTRL_RXEN) {
        tundro_enable_rx(hw);
    } else {
        tundro_disable_rx(hw);
    }
    return TUNDRO_SUCCESS;
}

void tundro_disable_rx_generic(tundro_hw* hw) {
    TUNDRO_ENTER();
    const u32 rxctrl = tundro_read_reg(hw, TUNDRO_RXCTRL);
    // The early return matters: a second disable would find the loopback bit already cleared, set
    // vt_loopback_was_set to false, and the next enable would not bring loopback back.
    if ((rxctrl & TUNDRO_RXCTRL_RXEN) == 0) {
        return;
    }
    if (!IsT101(hw)) {
        const u32 pfdtxgswc = tundro_read_reg(hw, TUNDRO_PFDTXGSWC);
        // Loopback between pools is turned off before receive is, and remembered for
        // tundro_enable_rx_generic to restore.
        if (pfdtxgswc & TUNDRO_PFDTXGSWC_VT_LBEN) {
            tundro_write_reg(hw, TUNDRO_PFDTXGSWC, pfdtxgswc & ~TUNDRO_PFDTXGSWC_VT_LBEN);
            hw->mac.vt_loopback_was_set = true;
        } else {
            hw->mac.vt_loopback_was_set = false;
        }
    }
    tundro_write_reg(hw, TUNDRO_RXCTRL, rxctrl & ~TUNDRO_RXCTRL_RXEN);
}

void tundro_enable_rx_generic(tundro_hw* hw) {
    TUNDRO_ENTER();
    tundro_write_reg(hw, TUNDRO_RXCTRL, tundro_read_reg(hw, TUNDRO_RXCTRL) | TUNDRO_RXCTRL_RXEN);
    // Restored once and then forgotten, so an enable without a disable before it does not turn
    // loopback on.
    if (!IsT101(hw) && hw->mac.vt_loopback_was_set) {
        tundro_write_reg(hw, TUNDRO_PFDTXGSWC,
                         tundro_read_reg(hw, TUNDRO_PFDTXGSWC) | TUNDRO_PFDTXGSWC_VT_LBEN);
        hw->mac.vt_loopback_was_set = false;
    }
}

s32 tundro_disable_sec_rx_path_generic(tundro_hw* hw) {
    TUNDRO_ENTER();
    tundro_write_reg(hw, TUNDRO_SECRXCTRL, tundro_read_reg(hw, TUNDRO_SECRXCTRL) | TUNDRO_SECRXCTRL_RX_DIS);
    // 4000 polls of 10 us, so up to 40 ms. A timeout is logged but still returns success, so
    // callers cannot tell it from the result.
    for (u32 i = 0; i < 4000; i++) {
        if (tundro_read_reg(hw, TUNDRO_SECRXSTAT) & TUNDRO_SECRXSTAT_RDY) {
            return TUNDRO_SUCCESS;
        }
        HwaDelayMicroseconds(10);
    }
    TUNDRO_MSG("Rx unit being enabled before security path fully disabled.  Continuing with init.\n");
    return TUNDRO_SUCCESS;
}

s32 tundro_enable_sec_rx_path_generic(tundro_hw* hw) {
    TUNDRO_ENTER();
    tundro_write_reg(hw, TUNDRO_SECRXCTRL, tundro_read_reg(hw, TUNDRO_SECRXCTRL) & ~TUNDRO_SECRXCTRL_RX_DIS);
    tundro_write_flush(hw);
    return TUNDRO_SUCCESS;
}

bool tundro_need_crosstalk_fix(tundro_hw* hw) {
    TUNDRO_ENTER();
    // Fiber (1) and QSFP+ (3) cages report module presence on an SDP pin.
    return hw->check_sfp_presence &&
           (hw->phy.media_type == tundro_media_type_fiber || hw->phy.media_type == tundro_media_type_fiber_qsfp);
}

s32 tundro_check_mac_link_generic(tundro_hw* hw, u32* speed, bool* link_up, bool wait) {
    TUNDRO_ENTER();
    if (speed == NULL || link_up == NULL) {
        return TUNDRO_ERR_INVALID_ARGUMENT;
    }
    if (tundro_need_crosstalk_fix(hw)) {
        u32 cage_full = 0;
        if (hw->mac.type == tundro_mac_t102) {
            cage_full = TUNDRO_ESDP_SDP2;
        } else if (IsT106(hw)) {
            cage_full = TUNDRO_ESDP_SDP0;
        }
        // A clear pin means an empty cage, and the link is then reported down without a look at
        // LINKS, whose up bit could be set by crosstalk. A MAC type without a pin here leaves
        // cage_full at 0 and goes on to LINKS.
        if (cage_full != 0 && (tundro_read_reg(hw, TUNDRO_ESDP) & cage_full) == 0) {
            *link_up = false;
            *speed = 0;
            return TUNDRO_SUCCESS;
        }
    }
    // Read twice because the first value can be an older, latched state. It serves just for the
    // message; the decisions below use the second.
    const u32 first = tundro_read_reg(hw, TUNDRO_LINKS);
    u32 links = tundro_read_reg(hw, TUNDRO_LINKS);
    if (first != links) {
        TUNDRO_MSG("LINKS changed from %08X to %08X\n", first, links);
    }
    if (wait) {
        *link_up = false;
        // max_link_up_time counts steps of 100 ms: a value of 90 would mean waiting up to 9 s.
        for (u32 i = 0; i < hw->mac.max_link_up_time; i++) {
            if (links & TUNDRO_LINKS_UP) {
                *link_up = true;
                break;
            }
            HwaDelayMilliseconds(100);
            links = tundro_read_reg(hw, TUNDRO_LINKS);
        }
    } else {
        *link_up = (links & TUNDRO_LINKS_UP) != 0;
    }
    // The speed is decoded even when the link is down, so callers have to look at link_up before
    // they use it.
    const bool modifier = (links & TUNDRO_LINKS_SPEED_NON_STD) != 0;
    switch ((links & TUNDRO_LINKS_SPEED_MASK) >> TUNDRO_LINKS_SPEED_SHIFT) {
    // Code 0 is a speed on two device ids only, where it means 10 Mb; elsewhere 0 is given as no
    // known speed.
    case 0:
        *speed = (hw->device_id == TUNDRO_DEV_ID_T106_A_12 || hw->device_id == TUNDRO_DEV_ID_T106_A_13)
                     ? TUNDRO_LINK_SPEED_10_FULL
                     : 0;
        break;
    case 1:
        *speed = (hw->mac.type == tundro_mac_t105 && modifier) ? TUNDRO_LINK_SPEED_5GB_FULL
                                                               : TUNDRO_LINK_SPEED_100_FULL;
        break;
    case 2:
        *speed = TUNDRO_LINK_SPEED_1GB_FULL;
        break;
    // The modifier bit gives a code a second meaning: here 2.5 Gb instead of 10 Gb from t105 on,
    // and for code 1 above 5 Gb instead of 100 Mb, on t105 alone.
    default:
        *speed = (FromT105(hw) && modifier) ? TUNDRO_LINK_SPEED_2_5GB_FULL : TUNDRO_LINK_SPEED_10GB_FULL;
        break;
    }
    return TUNDRO_SUCCESS;
}

s32 tundro_read_autoneg_ctrl_generic(tundro_hw* hw, bool* locked, u32* value) {
    // locked goes back to the matching write call, to tell it whether the read took a lock. This
    // pair takes none, so it is false here and ignored there.
    TUNDRO_ENTER();
    *locked = false;
    *value = tundro_read_reg(hw, TUNDRO_AUTOC);
    return TUNDRO_SUCCESS;
}

s32 tundro_write_autoneg_ctrl_generic(tundro_hw* hw, u32 value, bool locked) {
    TUNDRO_ENTER();
    (void)locked;
    tundro_write_reg(hw, TUNDRO_AUTOC, value);
    return TUNDRO_SUCCESS;
}

s32 tundro_validate_mac_addr(u8* addr) {
    TUNDRO_ENTER();
    // The lowest bit of the first octet marks a group address. That covers broadcast as well,
    // since 0xFF has the bit set.
    if (addr[0] & 0x1) {
        TUNDRO_MSG("MAC address is multicast\n");
        return TUNDRO_ERR_INVALID_MAC_ADDR;
    }
    if ((addr[0] | addr[1] | addr[2] | addr[3] | addr[4] | addr[5]) == 0) {
        TUNDRO_MSG("MAC address is all zeros\n");
        return TUNDRO_ERR_INVALID_MAC_ADDR;
    }
    return TUNDRO_SUCCESS;
}

s32 tundro_get_san_mac_addr_offset(tundro_hw* hw, u16* offset) {
    TUNDRO_ENTER();
    // offset is handed out as read. 0 and 0xFFFF mean that there is no section, and the callers
    // test for them.
    const s32 status = tundro_read_eeprom(hw, TUNDRO_NVM_SAN_MAC_PTR, offset);
    if (status != TUNDRO_SUCCESS) {
        TUNDRO_MSG("eeprom at offset %d failed\n", int(TUNDRO_NVM_SAN_MAC_PTR));
    }
    return status;
}

namespace {

// The first word of this port's three in the SAN MAC section the pointer names (the second port's follow
// the first's); false when they would run past the last word a 16-bit offset reaches, where they would
// wrap onto the NVM's first words.
bool SanMacWords(tundro_hw* hw, u16 pointer, u16* first) {
    // The function number is refreshed first, because the choice of words depends on it.
    if (hw->mac.ops.set_lan_id != NULL) {
        hw->mac.ops.set_lan_id(hw);
    }
    // A port has three words: a pointer of 0x100 gives 0x100 for function 0 and 0x103 otherwise.
    // For the latter a pointer of 0xFFFB is refused, since its words would be 0xFFFE to 0x10000.
    const u32 word = u32(pointer) + (hw->bus.func != 0 ? 3u : 0u);
    if (word + 2u > 0xFFFFu) {
        return false;
    }
    *first = static_cast<u16>(word);
    return true;
}

} // namespace

s32 tundro_get_san_mac_addr_generic(tundro_hw* hw, u8* addr) {
    TUNDRO_ENTER();
    // All ones is the answer when there is no address. The function returns success then too, so
    // callers must test the address itself.
    for (u32 i = 0; i < 6; i++) {
        addr[i] = 0xFF;
    }
    u16 offset = 0;
    if (tundro_get_san_mac_addr_offset(hw, &offset) != TUNDRO_SUCCESS || offset == 0 || offset == 0xFFFF ||
        !SanMacWords(hw, offset, &offset)) {
        return TUNDRO_SUCCESS;
    }
    // Filled completely before it is copied, so a failure on the second or third word leaves the
    // all-ones answer instead of half an address.
    u8 read[6];
    for (u16 i = 0; i < 3; i++) {
        u16 word = 0;
        if (tundro_read_eeprom(hw, static_cast<u16>(offset + i), &word) != TUNDRO_SUCCESS) {
            TUNDRO_MSG("eeprom read at offset %d failed\n", int(offset + i));
            return TUNDRO_SUCCESS;
        }
        // The low byte comes first: word 0x1B00 gives the octets 00 and 1B.
        read[2 * i] = static_cast<u8>(word);
        read[2 * i + 1] = static_cast<u8>(word >> 8);
    }
    for (u32 i = 0; i < 6; i++) {
        addr[i] = read[i];
    }
    return TUNDRO_SUCCESS;
}

s32 tundro_set_san_mac_addr_generic(tundro_hw* hw, u8* addr) {
    TUNDRO_ENTER();
    u16 offset = 0;
    if (tundro_get_san_mac_addr_offset(hw, &offset) != TUNDRO_SUCCESS || offset == 0 || offset == 0xFFFF ||
        !SanMacWords(hw, offset, &offset)) {
        // Unlike the getter, a missing section is an error here, because there is nowhere to store
        // the address.
        return TUNDRO_ERR_NO_SAN_ADDR_PTR;
    }
    // The address is three words: a write that fails part way puts back the words already written, and
    // the failing one too (a write can land and still report failure, as a done flag that times out
    // does), so that the NVM keeps the old address whole instead of half of the new one, and the caller
    // hears of the failure. Each word is read back: a part that turned a word down without a word of
    // its own about it has failed the write too.
    u16 old[3];
    // The three old words are read before the first write. Without them a failed write could not
    // be undone, so a read error ends the call with the NVM unchanged.
    for (u16 i = 0; i < 3; i++) {
        const s32 status = tundro_read_eeprom(hw, static_cast<u16>(offset + i), &old[i]);
        if (status != TUNDRO_SUCCESS) {
            TUNDRO_MSG("eeprom read at offset %d failed\n", int(offset + i));
            return status;
        }
    }
    for (u16 i = 0; i < 3; i++) {
        const u16 value = static_cast<u16>(addr[2 * i] | (addr[2 * i + 1] << 8));
        s32 status = tundro_write_eeprom(hw, static_cast<u16>(offset + i), value);
        u16 held = 0;
        if (status == TUNDRO_SUCCESS &&
            (tundro_read_eeprom(hw, static_cast<u16>(offset + i), &held) != TUNDRO_SUCCESS || held != value)) {
            status = TUNDRO_ERR_EEPROM;
        }
        if (status != TUNDRO_SUCCESS) {
            TUNDRO_MSG("eeprom write at offset %d failed\n", int(offset + i));
            for (u16 k = 0; k <= i; k++) {
                (void)tundro_write_eeprom(hw, static_cast<u16>(offset + k), old[k]);
            }
            return status;
        }
    }
    return TUNDRO_SUCCESS;
}

s32 tundro_get_device_caps_generic(tundro_hw* hw, u16* caps) {
    // The read's status is dropped and success returned, so a caller has to preset *caps to the
    // value that should stand for an unreadable word.
    TUNDRO_ENTER();
    (void)tundro_read_eeprom(hw, TUNDRO_NVM_DEVICE_CAPS, caps);
    return TUNDRO_SUCCESS;
}

s32 tundro_get_wwn_prefix_generic(tundro_hw* hw, u16* wwnn, u16* wwpn) {
    TUNDRO_ENTER();
    *wwnn = 0xFFFF;
    *wwpn = 0xFFFF;
    u16 pointer = 0;
    if (tundro_read_eeprom(hw, TUNDRO_NVM_ALT_SAN_MAC_PTR, &pointer) != TUNDRO_SUCCESS) {
        TUNDRO_MSG("eeprom read at offset %d failed\n", int(TUNDRO_NVM_ALT_SAN_MAC_PTR));
        return TUNDRO_SUCCESS;
    }
    // A section whose prefix words would lie past the last 16-bit offset is none.
    if (pointer == 0 || pointer == 0xFFFF || u32(pointer) + TUNDRO_NVM_WWPN_OFFSET > 0xFFFFu) {
        return TUNDRO_SUCCESS;
    }
    u16 caps = 0;
    if (tundro_read_eeprom(hw, pointer, &caps) != TUNDRO_SUCCESS) {
        TUNDRO_MSG("eeprom read at offset %d failed\n", int(pointer));
        return TUNDRO_SUCCESS;
    }
    // Bit 0 of the section's first word says whether the prefixes are there; without it both
    // results stay 0xFFFF.
    if ((caps & 0x1) == 0) {
        return TUNDRO_SUCCESS;
    }
    u16 offset = static_cast<u16>(pointer + TUNDRO_NVM_WWNN_OFFSET);
    // The two reads are independent: one can fail and the other still give its prefix, and success
    // is returned either way.
    if (tundro_read_eeprom(hw, offset, wwnn) != TUNDRO_SUCCESS) {
        TUNDRO_MSG("eeprom read at offset %d failed\n", int(offset));
    }
    offset = static_cast<u16>(pointer + TUNDRO_NVM_WWPN_OFFSET);
    if (tundro_read_eeprom(hw, offset, wwpn) != TUNDRO_SUCCESS) {
        TUNDRO_MSG("eeprom read at offset %d failed\n", int(offset));
    }
    return TUNDRO_SUCCESS;
}

s32 tundro_get_fcoe_boot_status_generic(tundro_hw* hw, u16* status) {
    // The answer is 1 or 0 from the section's first word, or 0xFFFF when the feature is off or has
    // no section. Unlike the prefix reader above, read errors are returned to the caller.
    TUNDRO_ENTER();
    *status = 0xFFFF;
    u16 flags = 0;
    s32 result = tundro_read_eeprom(hw, TUNDRO_NVM_FCOE_FLAGS, &flags);
    if (result != TUNDRO_SUCCESS) {
        return result;
    }
    if ((flags & TUNDRO_NVM_FCOE_FLAGS_ENABLED) == 0) {
        return TUNDRO_SUCCESS;
    }
    u16 pointer = 0;
    result = tundro_read_eeprom(hw, TUNDRO_NVM_FCOE_PTR, &pointer);
    if (result != TUNDRO_SUCCESS) {
        return result;
    }
    if (pointer == 0 || pointer == 0xFFFF) {
        return TUNDRO_SUCCESS;
    }
    u16 word = 0;
    result = tundro_read_eeprom(hw, pointer, &word);
    if (result != TUNDRO_SUCCESS) {
        return result;
    }
    *status = (word & 0x1) ? 1 : 0;
    return TUNDRO_SUCCESS;
}

namespace {

s32 SetLedMode(tundro_hw* hw, u32 index, u32 mode) {
    // The register holds one field for each of four LEDs, and a higher index would shift past
    // them.
    if (index > 3) {
        return TUNDRO_ERR_PARAM;
    }
    u32 ledctl = tundro_read_reg(hw, TUNDRO_LEDCTL);
    // This LED's mode is cleared before the new one is set, since OR alone would mix the two; the
    // other LEDs keep theirs.
    ledctl &= ~(TUNDRO_LED_MODE_MASK << TUNDRO_LED_SHIFT(index));
    ledctl |= mode << TUNDRO_LED_SHIFT(index);
    tundro_write_reg(hw, TUNDRO_LEDCTL, ledctl);
    tundro_write_flush(hw);
    return TUNDRO_SUCCESS;
}

} // namespace

s32 tundro_led_on_generic(tundro_hw* hw, u32 index) {
    TUNDRO_ENTER();
    return SetLedMode(hw, index, TUNDRO_LED_ON);
}

s32 tundro_led_off_generic(tundro_hw* hw, u32 index) {
    TUNDRO_ENTER();
    return SetLedMode(hw, index, TUNDRO_LED_OFF);
}

s32 tundro_init_led_link_act_generic(tundro_hw* hw) {
    TUNDRO_ENTER();
    const u32 ledctl = tundro_read_reg(hw, TUNDRO_LEDCTL);
    for (u8 i = 0; i < 4; i++) {
        // The first LED found in link and activity mode is the one remembered.
        if (((ledctl >> TUNDRO_LED_SHIFT(i)) & TUNDRO_LED_MODE_MASK) == TUNDRO_LED_LINK_ACTIVE) {
            hw->mac.led_link_act = i;
            return TUNDRO_SUCCESS;
        }
    }
    // No LED is in that mode, so a default is taken: 1 on the t106 types and 2 on the others.
    hw->mac.led_link_act = IsT106(hw) ? 1 : 2;
    return TUNDRO_SUCCESS;
}

s32 tundro_blink_led_start_generic(tundro_hw* hw, u32 index) {
    TUNDRO_ENTER();
    if (index > 3) {
        return TUNDRO_ERR_PARAM;
    }
    // Preset to down because the status of the link check is ignored: if the check gives no
    // answer, the link is forced.
    u32 speed = 0;
    bool link_up = false;
    (void)tundro_check_link(hw, &speed, &link_up, false);
    if (!link_up) {
        // Force the link up so that the LED can blink.
        bool locked = false;
        u32 autoc = 0;
        s32 status = hw->mac.ops.read_autoneg_ctrl != NULL
                         ? hw->mac.ops.read_autoneg_ctrl(hw, &locked, &autoc)
                         : TUNDRO_NOT_IMPLEMENTED;
        if (status != TUNDRO_SUCCESS) {
            return status;
        }
        autoc |= TUNDRO_AUTOC_FLU | TUNDRO_AUTOC_AN_RESTART;
        // locked is passed on as the read gave it, so that a lock taken by the read can be given
        // back by the write.
        status = hw->mac.ops.write_autoneg_ctrl(hw, autoc, locked);
        if (status != TUNDRO_SUCCESS) {
            return status;
        }
        tundro_write_flush(hw);
        HwaDelayMilliseconds(10);
    }
    u32 ledctl = tundro_read_reg(hw, TUNDRO_LEDCTL);
    ledctl &= ~(TUNDRO_LED_MODE_MASK << TUNDRO_LED_SHIFT(index));
    ledctl |= TUNDRO_LED_BLINK << TUNDRO_LED_SHIFT(index);
    tundro_write_reg(hw, TUNDRO_LEDCTL, ledctl);
    tundro_write_flush(hw);
    return TUNDRO_SUCCESS;
}

s32 tundro_blink_led_stop_generic(tundro_hw* hw, u32 index) {
    TUNDRO_ENTER();
    if (index > 3) {
        return TUNDRO_ERR_PARAM;
    }
    bool locked = false;
    u32 autoc = 0;
    s32 status = hw->mac.ops.read_autoneg_ctrl != NULL ? hw->mac.ops.read_autoneg_ctrl(hw, &locked, &autoc)
                                                       : TUNDRO_NOT_IMPLEMENTED;
    if (status != TUNDRO_SUCCESS) {
        return status;
    }
    // Takes back the forced link and restarts autonegotiation. This is done whether or not
    // starting the blink had to force the link, so a working link is renegotiated as well.
    autoc &= ~TUNDRO_AUTOC_FLU;
    autoc |= TUNDRO_AUTOC_AN_RESTART;
    status = hw->mac.ops.write_autoneg_ctrl(hw, autoc, locked);
    if (status != TUNDRO_SUCCESS) {
        return status;
    }
    u32 ledctl = tundro_read_reg(hw, TUNDRO_LEDCTL);
    ledctl &= ~((TUNDRO_LED_MODE_MASK | TUNDRO_LED_BLINK) << TUNDRO_LED_SHIFT(index));
    // The LED goes to link and activity mode, not to the mode it had before it blinked.
    ledctl |= TUNDRO_LED_LINK_ACTIVE << TUNDRO_LED_SHIFT(index);
    tundro_write_reg(hw, TUNDRO_LEDCTL, ledctl);
    tundro_write_flush(hw);
    return TUNDRO_SUCCESS;
}

s32 tundro_toggle_vf_tx_queues_generic(tundro_hw* hw, u32 vf) {
    TUNDRO_ENTER();
    if (vf >= 64) {
        return TUNDRO_ERR_PARAM;
    }
    u32 count = 0;
    // The virtualization mode fixes how many queues a pool has: 8, 4 or 2. With any other value
    // there are no pools whose queues could be toggled.
    switch (tundro_read_reg(hw, TUNDRO_GCR_EXT) & TUNDRO_GCR_EXT_VT_MODE_MASK) {
    case 1:
        count = 8;
        break;
    case 2:
        count = 4;
        break;
    case 3:
        count = 2;
        break;
    default:
        return TUNDRO_ERR_CONFIG;
    }
    // The pools of the mode share the transmit queues: a pool past them names registers that are not
    // its queues' controls.
    if ((vf + 1) * count > hw->mac.max_tx_queues) {
        return TUNDRO_ERR_PARAM;
    }
    for (u32 q = 0; q < count; q++) {
        const u32 reg = TUNDRO_TXQC(vf * count + q);
        const u32 value = tundro_read_reg(hw, reg);
        tundro_write_reg(hw, reg, value | TUNDRO_TXQC_ENABLE);
        // The flush between the two writes makes the enable reach the device before the disable.
        // The queue ends up disabled, whatever its state was before.
        tundro_write_flush(hw);
        tundro_write_reg(hw, reg, value & ~TUNDRO_TXQC_ENABLE);
        tundro_write_flush(hw);
    }
    return TUNDRO_SUCCESS;
}

u32 tundro_setup_packet_buffers_generic(tundro_hw* hw, u32 count, u32 headroom, u32 strategy) {
    TUNDRO_ENTER();
    // The count is brought into the range from 1 to TUNDRO_PB_COUNT, which also keeps the
    // divisions below from dividing by zero.
    if (count == 0) {
        count = 1;
    }
    if (count > TUNDRO_PB_COUNT) {
        count = TUNDRO_PB_COUNT;
    }
    // Tested before subtracting, because the values are unsigned: a headroom above the total would
    // otherwise wrap to a huge size.
    const u32 size = hw->mac.rx_pb_size > headroom ? hw->mac.rx_pb_size - headroom : 0;
    if (strategy == 0) {
        for (u32 i = 0; i < count; i++) {
            // Sizes are in KB and the register takes bytes, hence the shift by 10. The division
            // can leave a little unused: 500 KB over 8 buffers is 62 each, 496 in all.
            tundro_write_reg(hw, TUNDRO_RXPB(i), (size / count) << 10);
        }
    } else if (strategy == 1) {
        const u32 first = count / 2;
        // The first half of the buffers gets about five eighths of the memory: 512 KB over 8
        // buffers gives 512 * 5 / 32 = 80 for the first four and (512 - 320) / 4 = 48 for the
        // rest. With one buffer, first is 0 and it gets everything.
        const u32 big = size * 5 / (count * 4);
        for (u32 i = 0; i < first; i++) {
            tundro_write_reg(hw, TUNDRO_RXPB(i), big << 10);
        }
        const u32 rest = count - first;
        const u32 small = (size - big * first) / rest;
        for (u32 i = first; i < count; i++) {
            tundro_write_reg(hw, TUNDRO_RXPB(i), small << 10);
        }
    }
    const u32 tx = TUNDRO_TXPB_TOTAL / count;
    for (u32 i = 0; i < count; i++) {
        tundro_write_reg(hw, TUNDRO_TXPB(i), tx);
        // The threshold is the buffer's size in KB less 10: a buffer of 20480 bytes gets 10.
        tundro_write_reg(hw, TUNDRO_TXPBT(i), tx / 1024 - 10);
    }
    // The buffers not in use are set to 0, so they do not keep sizes from an earlier call with a
    // larger count.
    for (u32 i = count; i < TUNDRO_PB_COUNT; i++) {
        tundro_write_reg(hw, TUNDRO_RXPB(i), 0);
        tundro_write_reg(hw, TUNDRO_TXPB(i), 0);
        tundro_write_reg(hw, TUNDRO_TXPBT(i), 0);
    }
    return 0;
}

bool tundro_mng_present(tundro_hw* hw) {
    TUNDRO_ENTER();
    if (IsT101(hw)) {
        return false;
    }
    return (tundro_read_reg(hw, FwStatusRegister(hw)) & TUNDRO_FWSM_MNG_PRESENT) != 0;
}

bool tundro_mng_enabled(tundro_hw* hw) {
    TUNDRO_ENTER();
    // Three tests in a row, each able to say no: the firmware mode, the receive bit in MANC and,
    // before t105, a bit in the function control register that turns management off when it is
    // set.
    if ((tundro_read_reg(hw, FwStatusRegister(hw)) & TUNDRO_FWSM_MODE_MASK) != TUNDRO_FWSM_MODE_PT) {
        return false;
    }
    if ((tundro_read_reg(hw, TUNDRO_MANC) & TUNDRO_MANC_RCV_TCO_EN) == 0) {
        return false;
    }
    if (!FromT105(hw) && (tundro_read_reg(hw, FuncCtrlRegister(hw)) & TUNDRO_FUNC_CTRL_MNG)) {
        return false;
    }
    return true;
}
