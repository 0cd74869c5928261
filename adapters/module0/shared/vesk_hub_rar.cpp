// Receive addresses of the platform-hub parts from MAC type 23 on. Entry 0 is the MAC's own pair; the
// further entries are shared with the manageability firmware, which may lock some of them (FWSM bits 9:7),
// so every write goes in under the software flag and is read back: a locked entry keeps its old value.
// The PHY keeps copies of the receive addresses and of the multicast table in its wake-up page, so that it
// can recognise wake-up packets while the MAC sleeps.
#include "hwaprim.h"
#include "vesk_hub.h"
#include "vesk_osdep.h"
#include "vesk_mac.h"
#include "vesk_phy.h"
#include "vesk_phy_regs.h"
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

s32 Failed(const char* routine, u32 index) {
    HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE, "%s: Failed to write receive address at index %d\n", routine,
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
    VESK_ENTER();
    const AddressWords w = Words(address);
    if (index == 0) {
        WritePair(hw, VESK_RX_ADDR_LOW0, VESK_RX_ADDR_HIGH0, w);
        return VESK_OK;
    }
    if (index >= hw->mac.rar_count) {
        return Failed(__func__, index);
    }
    bool flagTaken = false;
    if (WriteShared(hw, VESK_SHRA_LOW0 + 8 * index, VESK_SHRA_HIGH0 + 8 * index, w, &flagTaken)) {
        return VESK_OK;
    }
    if (flagTaken) {
        HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE, "%s: SHRA[%d] might be locked by Vigil - FWSM=0x%8.8x\n",
                            __func__, static_cast<int>(index - 1), vesk_read_reg(hw, VESK_FWSM));
    }
    return Failed(__func__, index);
}

s32 vesk_rar_set_g121(vesk_hw* hw, const u8* address, u32 index) {
    VESK_ENTER();
    const AddressWords w = Words(address);
    if (index == 0) {
        WritePair(hw, VESK_RX_ADDR_LOW0, VESK_RX_ADDR_HIGH0, w);
        return VESK_OK;
    }
    if (index >= hw->mac.rar_count) {
        return Failed(__func__, index);
    }
    const u32 locked = (vesk_read_reg(hw, VESK_FWSM) & VESK_FWSM_WLOCK_MAC_MASK) >> VESK_FWSM_WLOCK_MAC_SHIFT;
    if (locked == 1 || (locked != 0 && index > locked)) {
        return Failed(__func__, index);
    }
    bool flagTaken = false;
    if (WriteShared(hw, VESK_RX_ADDR_LOW0 + 8 * index, VESK_RX_ADDR_HIGH0 + 8 * index, w, &flagTaken)) {
        return VESK_OK;
    }
    return Failed(__func__, index);
}

u32 vesk_calc_rx_da_crc(const u8 address[6]) {
    VESK_ENTER();
    u32 crc = 0xFFFFFFFFu;
    for (u32 i = 0; i < 6; i++) {
        crc ^= address[i];
        for (u32 bit = 0; bit < 8; bit++) {
            crc = (crc & 1u) != 0 ? (crc >> 1) ^ kCrc32Polynomial : crc >> 1;
        }
    }
    return ~crc;
}

// ---- wake-up copies in the PHY -------------------------------------------------------------------------------

namespace {

// Opens the PHY's wake-up page with the PHY held; false when the window would not open.
bool OpenWakeup(vesk_hw* hw, u16* saved) {
    return vesk_enable_phy_wakeup_reg_access_qox(hw, saved) == VESK_OK;
}

void WriteWakeup(vesk_hw* hw, u32 reg, u16 value) {
    if (hw->phy.ops.write_reg_page != nullptr) {
        (void)hw->phy.ops.write_reg_page(hw, VESK_HUB_WAKEUP_REG(reg), value);
    }
}

u32 RarLow(u32 index) {
    return index < 16 ? VESK_RX_ADDR_LOW0 + 8 * index : VESK_RX_ADDR_EXT_BASE + 8 * (index - 16);
}

} // namespace

void vesk_update_mc_addr_list_g120(vesk_hw* hw, u8* addresses, u32 count) {
    VESK_ENTER();
    vesk_update_mc_addr_list_generic(hw, addresses, count);
    if (hw->phy.ops.acquire == nullptr || hw->phy.ops.acquire(hw) != VESK_OK) {
        return;
    }
    u16 saved = 0;
    if (OpenWakeup(hw, &saved)) {
        const u32 words = hw->mac.mta_size < 128 ? hw->mac.mta_size : 128;
        for (u32 i = 0; i < words; i++) {
            const u32 word = hw->mac.mta_copy[i];
            WriteWakeup(hw, VESK_HUB_WAKEUP_MTA_FIRST + 2 * i, static_cast<u16>(word & 0xFFFF));
            WriteWakeup(hw, VESK_HUB_WAKEUP_MTA_FIRST + 2 * i + 1, static_cast<u16>(word >> 16));
        }
        (void)vesk_disable_phy_wakeup_reg_access_qox(hw, &saved);
    }
    if (hw->phy.ops.release != nullptr) {
        hw->phy.ops.release(hw);
    }
}

void vesk_copy_rx_addrs_to_phy_g116(vesk_hw* hw) {
    VESK_ENTER();
    if (hw->phy.ops.acquire == nullptr || hw->phy.ops.acquire(hw) != VESK_OK) {
        return;
    }
    u16 saved = 0;
    if (OpenWakeup(hw, &saved)) {
        for (u32 i = 0; i < hw->mac.rar_count; i++) {
            const u32 low = vesk_read_reg(hw, RarLow(i));
            const u32 high = vesk_read_reg(hw, RarLow(i) + 4);
            const u32 first = VESK_HUB_WAKEUP_RAR_FIRST + 4 * i;
            WriteWakeup(hw, first, static_cast<u16>(low & 0xFFFF));
            WriteWakeup(hw, first + 1, static_cast<u16>(low >> 16));
            WriteWakeup(hw, first + 2, static_cast<u16>(high & 0xFFFF));
            WriteWakeup(hw, first + 3, static_cast<u16>((high & VESK_RX_ADDR_VALID) >> 16));
        }
        (void)vesk_disable_phy_wakeup_reg_access_qox(hw, &saved);
    }
    if (hw->phy.ops.release != nullptr) {
        hw->phy.ops.release(hw);
    }
}
