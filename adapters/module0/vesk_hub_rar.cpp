// Receive addresses of the platform-hub parts from MAC type 23 on. Entry 0 is the MAC's own pair; the
// further entries are shared with the manageability firmware, which may lock some of them (FWSM bits 9:7),
// so every write goes in under the software flag and is read back: a locked entry keeps its old value.
#include "hwaprim.h"
#include "vesk_hub.h"
#include "vesk_osdep.h"
#include "vesk_regs.h"

namespace {

constexpr u32 kCrc32Polynomial = 0xEDB88320u; // IEEE 802.3, reflected

struct AddressWords {
    u32 low;
    u32 high;
};

AddressWords Words(const u8* address) {
    AddressWords w{};
    w.low = static_cast<u32>(address[0]) | (static_cast<u32>(address[1]) << 8) |
            (static_cast<u32>(address[2]) << 16) | (static_cast<u32>(address[3]) << 24);
    w.high = static_cast<u32>(address[4]) | (static_cast<u32>(address[5]) << 8);
    if (w.low != 0 || w.high != 0) {
        w.high |= VESK_RX_ADDR_VALID;
    }
    return w;
}

// Writes one pair, each half followed by a status read to push it out.
void WritePair(vesk_hw* hw, u32 lowReg, u32 highReg, const AddressWords& w) {
    vesk_write_reg(hw, lowReg, w.low);
    (void)vesk_read_reg(hw, VESK_STATUS);
    vesk_write_reg(hw, highReg, w.high);
    (void)vesk_read_reg(hw, VESK_STATUS);
}

s32 Failed(u32 index) {
    HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE, "%s: Failed to write receive address at index %d\n", "vesk_rar_set",
                        static_cast<int>(index));
    return VESK_E_CONFIG;
}

// Writes an entry of index 1 up under the software flag and reads it back; false when it did not stick.
bool WriteShared(vesk_hw* hw, u32 lowReg, u32 highReg, const AddressWords& w, bool* flagTaken) {
    *flagTaken = vesk_acquire_swflag_g116(hw) == VESK_OK;
    if (!*flagTaken) {
        return false;
    }
    WritePair(hw, lowReg, highReg, w);
    vesk_release_swflag_g116(hw);
    return vesk_read_reg(hw, lowReg) == w.low && vesk_read_reg(hw, highReg) == w.high;
}

} // namespace

s32 vesk_rar_set_g120(vesk_hw* hw, const u8* address, u32 index) {
    const AddressWords w = Words(address);
    if (index == 0) {
        WritePair(hw, VESK_RX_ADDR_LOW0, VESK_RX_ADDR_HIGH0, w);
        return VESK_OK;
    }
    if (index >= hw->mac.rar_count) {
        return Failed(index);
    }
    bool flagTaken = false;
    if (WriteShared(hw, VESK_SHRA_LOW0 + 8 * index, VESK_SHRA_HIGH0 + 8 * index, w, &flagTaken)) {
        return VESK_OK;
    }
    if (flagTaken) {
        HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE, "%s: SHRA[%d] might be locked by Vigil - FWSM=0x%8.8x\n",
                            "vesk_rar_set_g120", static_cast<int>(index - 1), vesk_read_reg(hw, VESK_FWSM));
    }
    return Failed(index);
}

s32 vesk_rar_set_g121(vesk_hw* hw, const u8* address, u32 index) {
    const AddressWords w = Words(address);
    if (index == 0) {
        WritePair(hw, VESK_RX_ADDR_LOW0, VESK_RX_ADDR_HIGH0, w);
        return VESK_OK;
    }
    if (index >= hw->mac.rar_count) {
        return Failed(index);
    }
    const u32 locked = (vesk_read_reg(hw, VESK_FWSM) & VESK_FWSM_WLOCK_MAC_MASK) >> VESK_FWSM_WLOCK_MAC_SHIFT;
    if (locked == 1 || (locked != 0 && index > locked)) {
        return Failed(index);
    }
    bool flagTaken = false;
    if (WriteShared(hw, VESK_RX_ADDR_LOW0 + 8 * index, VESK_RX_ADDR_HIGH0 + 8 * index, w, &flagTaken)) {
        return VESK_OK;
    }
    return Failed(index);
}

u32 vesk_calc_rx_da_crc(const u8 address[6]) {
    u32 crc = 0xFFFFFFFFu;
    for (u32 i = 0; i < 6; i++) {
        crc ^= address[i];
        for (u32 bit = 0; bit < 8; bit++) {
            crc = (crc & 1u) != 0 ? (crc >> 1) ^ kCrc32Polynomial : crc >> 1;
        }
    }
    return ~crc;
}
