// The Plenk shared code: MAC, link and optics of the first 10-gigabit controllers.
#include "plenk_hw.h"

#include <cstring>

#include "plenk_ee.h"
#include "plenk_osdep.h"
#include "plenk_regs.h"

namespace {

// Brings the controller from reset to a working link and changes its settings afterwards, through
// register accesses and a two-cycle MDIO path to the optics. plenk_init_hw fixes the order:
// resets, EEPROM image, device id, optics type, station address, tables, counters, flow control,
// link. What it learns stays in plenk_hw and steers later calls: phy_type decides whether a reset
// also reaches the optics and whether fault counts are compared, and adapter_stopped gates
// stopping and counter clearing. Waits are fixed delays or bounded polls, and nothing here takes a
// lock.
constexpr u32 kEepromResetMs = 10;
constexpr u32 kGlobalResetMs = 1;
constexpr u32 kStopSettleMs = 10;
constexpr u32 kLinkPollUs = 13;
constexpr u8 kLinkResetAttempts = 8;
constexpr u8 kLinkPolls = 8;
// Together these bound the delays of one MDIO cycle at 10 * 10 = 100 us.
constexpr u32 kMdioPollUs = 10;
constexpr u32 kMdioPolls = 10;
// The optics module's control register (device 1, register 0) and its reset bit.
constexpr u16 kOpticsControl = 0x0000;
constexpr u16 kOpticsReset = 0x8000;
// A fault count that grows by more than this between two checks marks a bad link.
constexpr u32 kBadLinkFaults = 250;

// The 60 statistics registers in reading order: runs of {first offset, step, count}.
struct StatRun {
    // A run covers the byte offsets First + i * Step for i below Count.
    u32 First;
    u32 Step;
    u32 Count;
};
// The counts add up to 19 + 7 + 19 + 1 + 14 = 60. With step 8 a run takes every second 32-bit
// register: {0x2050, 8, 7} reads 0x2050, 0x2058 and so on up to 0x2080.
constexpr StatRun kStatRuns[] = {
    {0x2000, 4, 19}, {0x2050, 8, 7}, {0x2100, 4, 19}, {0x2150, 4, 1}, {0x2170, 8, 14},
};

void ClearReceiveAddresses(plenk_hw* hw) {
    // Starts at 1 because entry 0 holds the station address, which must survive a change of the
    // multicast list.
    for (u32 n = 1; n < PLENK_RAR_ENTRIES; n++) {
        plenk_write_reg(hw, PLENK_RAR_LOW(n), 0);
        plenk_write_reg(hw, PLENK_RAR_HIGH(n), 0);
    }
}

void ClearMta(plenk_hw* hw) {
    for (u32 n = 0; n < PLENK_MTA_WORDS; n++) {
        plenk_write_reg(hw, PLENK_MTA(n), 0);
    }
}

// Waits for the MDIO engine to finish a cycle; a poll that runs out is not reported.
void WaitForMdio(plenk_hw* hw) {
    for (u32 i = 0; i < kMdioPolls; i++) {
        HwaDelayMicroseconds(kMdioPollUs);
        if ((plenk_read_reg(hw, PLENK_MDIO_COMMAND) & PLENK_MDIO_START) == 0) {
            break;
        }
    }
}

// The device and PHY address fields are five bits each: a wider number would spill into the PHY address
// or the operation bits and turn the cycle into another one.
u32 MdioBase(u16 reg_addr, u32 phy_addr, u32 device) {
    // The register number is widened before its shift, so no bits are lost. With five-bit fields,
    // PHY address 33 is sent as 1.
    return (u32)reg_addr << PLENK_MDIO_REGISTER_SHIFT |
           (device & PLENK_MDIO_FIELD_MASK) << PLENK_MDIO_DEVICE_SHIFT |
           (phy_addr & PLENK_MDIO_FIELD_MASK) << PLENK_MDIO_PHY_SHIFT;
}

// Link up and, only then, the lanes aligned.
bool LinkGood(plenk_hw* hw) {
    // The second register is read only when the first shows link up, which keeps a failing poll to
    // one read.
    return (plenk_read_reg(hw, PLENK_STATUS) & PLENK_STATUS_LINK_UP) != 0 &&
           (plenk_read_reg(hw, PLENK_XPCSS) & PLENK_XPCSS_LANES_ALIGNED) != 0;
}

} // namespace

// Fails only on a bad EEPROM image or an unusable station address. The flow control step returns
// TRUE in every case and the link check returns nothing, so a link that stays down shows in
// hw->link_up alone.
BOOLEAN plenk_init_hw(plenk_hw* hw) {
    HwaMaskedDebugPrint(PLENK_DEBUG_ENTRY, "Entering %s\n", __func__);
    HwaMaskedDebugPrint(PLENK_DEBUG, "%s: Issuing a global reset to MAC\n", __func__);
    (void)plenk_global_reset(hw);

    HwaMaskedDebugPrint(PLENK_DEBUG, "%s: Issuing an EE reset to MAC\n", __func__);
    plenk_write_reg(hw, PLENK_EEPROM_RESET_CONTROL, PLENK_EEPROM_RESET);
    HwaDelayMilliseconds(kEepromResetMs);

    // Loads the image unconditionally instead of asking plenk_ee_image_valid, which would accept a
    // copy cached before the reset.
    if (!plenk_get_eeprom_data(hw)) {
        return FALSE;
    }
    // plenk_identify_phy switches on device_id, so the id comes first. The global reset above
    // still went by the phy_type held from before this call.
    hw->device_id = plenk_ee_get_device_id(hw);
    hw->phy_type = plenk_identify_phy(hw);

    plenk_init_rx_addrs(hw);
    // Also catches an address left unset: plenk_get_ee_mac_addr writes nothing when the image is
    // invalid.
    if (!mac_addr_valid(hw->curr_mac_addr)) {
        HwaMaskedDebugPrint(PLENK_DEBUG, "%s: MAC address invalid after plenk_init_rx_addrs\n", __func__);
        return FALSE;
    }

    // Must come before plenk_clear_hw_cntrs, which returns at once while this flag is set.
    hw->adapter_stopped = 0;
    plenk_read_bus_info(hw);

    HwaMaskedDebugPrint(PLENK_DEBUG, "%s: Zeroing the MTA\n", __func__);
    ClearMta(hw);
    plenk_clear_aux_table(hw);

    plenk_clear_hw_cntrs(hw);
    const BOOLEAN status = plenk_setup_fc(hw);
    plenk_check_for_link(hw);
    return status;
}

// The flag is set before any register is touched, so a second call returns FALSE without another
// reset. plenk_init_hw clears it again.
BOOLEAN plenk_adapter_stop(plenk_hw* hw) {
    HwaMaskedDebugPrint(PLENK_DEBUG_ENTRY, "Entering %s\n", __func__);
    if (hw->adapter_stopped) {
        HwaMaskedDebugPrint(PLENK_DEBUG, "%s: Exiting because the adapter is already stopped!!!\n", __func__);
        return FALSE;
    }
    hw->adapter_stopped = 1;

    HwaMaskedDebugPrint(PLENK_DEBUG, "%s: Masking off all interrupts\n", __func__);
    plenk_write_reg(hw, PLENK_INTERRUPT_MASK_CLEAR, PLENK_ALL_INTERRUPTS);

    (void)plenk_modify_reg(hw, PLENK_RCTL, PLENK_RCTL_ENABLE, 0);
    (void)plenk_modify_reg(hw, PLENK_TCTL, PLENK_TCTL_ENABLE, 0);
    // Receiver and transmitter are already disabled here; the delay gives traffic under way time
    // to end before the reset.
    HwaDelayMilliseconds(kStopSettleMs);

    HwaMaskedDebugPrint(PLENK_DEBUG, "%s: Issuing a global reset to MAC\n", __func__);
    const u32 control = plenk_global_reset(hw);

    HwaMaskedDebugPrint(PLENK_DEBUG, "%s: Masking off all interrupts\n", __func__);
    // The mask is written again because the reset came after the first write. The ICR read that
    // follows drops causes still pending, so none is left over for the next start.
    plenk_write_reg(hw, PLENK_INTERRUPT_MASK_CLEAR, PLENK_ALL_INTERRUPTS);
    (void)plenk_read_reg(hw, PLENK_ICR);

    return (control & PLENK_CTRL_GLOBAL_RESET) != 0 ? TRUE : FALSE;
}

u32 plenk_global_reset(plenk_hw* hw) {
    // Writes a constant over the whole register instead of changing one bit. Pause, loopback and
    // LED bits set earlier are not carried over, so callers have to set them again after a reset.
    plenk_write_reg(hw, PLENK_DEVICE_CONTROL, PLENK_CTRL_GLOBAL_RESET_VALUE);
    HwaDelayMilliseconds(kGlobalResetMs);
    // Read before the optics are touched, so the value returned shows the MAC 1 ms after the reset
    // was started.
    const u32 control = plenk_read_reg(hw, PLENK_DEVICE_CONTROL);
    if (hw->phy_type == plenk_phy_type_vrm30815) {
        plenk_reset_optics(hw);
    }
    return control;
}

void plenk_reset_optics(plenk_hw* hw) {
    plenk_mdio_write(hw, kOpticsControl, 0, PLENK_MDIO_PMA_DEVICE, kOpticsReset);
    (void)plenk_mdio_read(hw, kOpticsControl, 0, PLENK_MDIO_PMA_DEVICE);
}

// Only SORVA_DEVICE_ID_3 needs MDIO traffic to tell two kinds of optics apart; the other ids
// decide alone. device_id must already be filled in, and an id not listed gives
// plenk_phy_type_none, which turns off the optics reset and the bad link check.
u32 plenk_identify_phy(plenk_hw* hw) {
    HwaMaskedDebugPrint(PLENK_DEBUG_ENTRY, "Entering %s\n", __func__);
    switch (hw->device_id) {
    case SORVA_DEVICE_ID_1:
        HwaMaskedDebugPrint(PLENK_DEBUG, "%s: Identified VRM30815 optics\n", __func__);
        return plenk_phy_type_vrm30815;
    case SORVA_DEVICE_ID_3:
        if (plenk_identify_xpak_vendor(hw) == 0) {
            HwaMaskedDebugPrint(PLENK_DEBUG, "%s: Identified VRM30615 optics\n", __func__);
            return plenk_phy_type_vrm30615;
        }
        HwaMaskedDebugPrint(PLENK_DEBUG, "%s: Identified H7230 optics\n", __func__);
        return plenk_phy_type_h7230;
    case SORVA_DEVICE_ID_4:
        HwaMaskedDebugPrint(PLENK_DEBUG, "%s: Identified H7341 optics\n", __func__);
        return plenk_phy_type_h7341;
    default:
        HwaMaskedDebugPrint(PLENK_DEBUG, "%s: Unknown physical layer module\n", __func__);
        return plenk_phy_type_none;
    }
}

// Answers 0 for a match and 1 for a mismatch, the reverse of the BOOLEAN functions here.
u32 plenk_identify_xpak_vendor(plenk_hw* hw) {
    HwaMaskedDebugPrint(PLENK_DEBUG_ENTRY, "Entering %s\n", __func__);
    static const char kName[] = PLENK_XPAK_VENDOR_NAME;
    static_assert(sizeof(kName) - 1 == PLENK_XPAK_VENDOR_LETTERS, "one letter per vendor register");
    u32 result = 0;
    // Every register is read, whatever the ones before it held.
    for (u32 i = 0; i < PLENK_XPAK_VENDOR_LETTERS; i++) {
        const u16 value =
            plenk_mdio_read(hw, (u16)(PLENK_XPAK_VENDOR_FIRST_REGISTER + i), 0, PLENK_MDIO_PMA_DEVICE);
        // The whole 16-bit register has to equal the letter: 0x0141 does not match 'A' (0x41). The
        // cast through u8 keeps a signed char from being sign-extended.
        if (value != (u16)(u8)kName[i]) {
            result = 1;
        }
    }
    return result;
}

// Leaves a good link alone. If either sign is missing it resets the link and stores the outcome of
// the wait, so a call can take as long as plenk_reset_link_and_wait.
void plenk_check_for_link(plenk_hw* hw) {
    HwaMaskedDebugPrint(PLENK_DEBUG_ENTRY, "Entering %s\n", __func__);
    const u32 xpcss = plenk_read_reg(hw, PLENK_XPCSS);
    const u32 status = plenk_read_reg(hw, PLENK_STATUS);
    const bool aligned = (xpcss & PLENK_XPCSS_LANES_ALIGNED) != 0;
    const bool up = (status & PLENK_STATUS_LINK_UP) != 0;
    if (aligned && up) {
        hw->link_up = 1;
        return;
    }
    if (up) {
        HwaMaskedDebugPrint(PLENK_DEBUG, "%s: XPCSS Not Aligned while Status:LU is set.\n", __func__);
    }
    hw->link_up = plenk_reset_link_and_wait(hw);
}

// Compares the two fault counters with their values at the previous call. With a last count of
// 100, a reading of 350 still passes and 351 marks the link bad; either counter is enough.
BOOLEAN plenk_check_for_bad_link(plenk_hw* hw) {
    if (hw->phy_type != plenk_phy_type_vrm30815) {
        return FALSE;
    }
    const u32 lfc = plenk_read_reg(hw, PLENK_STAT_LFC);
    const u32 rfc = plenk_read_reg(hw, PLENK_STAT_RFC);
    BOOLEAN bad = FALSE;
    if (lfc > hw->last_lfc_count + kBadLinkFaults || rfc > hw->last_rfc_count + kBadLinkFaults) {
        HwaMaskedDebugPrint(PLENK_DEBUG, "%s: BAD LINK! too many LFC/RFC since last check\n", __func__);
        bad = TRUE;
    }
    // Stored after a bad result too, so each call judges only the growth since the call before it
    // and one burst is reported once.
    hw->last_lfc_count = lfc;
    hw->last_rfc_count = rfc;
    return bad;
}

// Returns as soon as one poll finds the link good. With no link, the waits add up to (8 + 7 * 256)
// * 13 us, about 23 ms, so callers must be able to stand that delay.
BOOLEAN plenk_reset_link_and_wait(plenk_hw* hw) {
    // The poll counter is not reloaded between attempts: it wraps to 255 after the first attempt's
    // eight polls, so the later attempts poll up to 256 times each.
    u8 attempts = kLinkResetAttempts;
    u8 polls = kLinkPolls;
    bool good = false;
    do {
        // The reset bit is added to the current value, which keeps the pause and loopback settings
        // through a link reset.
        plenk_write_reg(hw, PLENK_DEVICE_CONTROL,
                        plenk_read_reg(hw, PLENK_DEVICE_CONTROL) | PLENK_CTRL_LINK_RESET);
        do {
            HwaDelayMicroseconds(kLinkPollUs);
            good = LinkGood(hw);
            if (good) {
                break;
            }
            polls = (u8)(polls - 1);
        } while (polls != 0);
        if (good) {
            break;
        }
        attempts = (u8)(attempts - 1);
    } while (attempts != 0);
    return good ? TRUE : FALSE;
}

void plenk_read_bus_info(plenk_hw* hw) {
    const u32 status = plenk_read_reg(hw, PLENK_STATUS);
    hw->bus_type = (status & PLENK_STATUS_PCIX_MODE) != 0 ? plenk_bus_type_pcix : plenk_bus_type_pci;
    // The speed is encoded differently per bus type: one bit picks 33 or 66 on PCI, while PCI-X
    // uses a field. bus_type therefore has to be settled first.
    if (hw->bus_type == plenk_bus_type_pci) {
        hw->bus_speed = (status & PLENK_STATUS_PCI_66MHZ) != 0 ? plenk_bus_speed_66 : plenk_bus_speed_33;
    } else {
        static const u32 kPcixSpeeds[] = {plenk_bus_speed_66, plenk_bus_speed_100, plenk_bus_speed_133,
                                          plenk_bus_speed_reserved};
        // The table has four entries, so the masked field must not be wider than two bits.
        hw->bus_speed = kPcixSpeeds[(status & PLENK_STATUS_PCIX_SPEED_MASK) >> PLENK_STATUS_PCIX_SPEED_SHIFT];
    }
    hw->bus_width = (status & PLENK_STATUS_BUS_64BIT) != 0 ? plenk_bus_width_64 : plenk_bus_width_32;
}

BOOLEAN plenk_device_answers(plenk_hw* hw) {
    return plenk_read_reg(hw, PLENK_STATUS) != PLENK_STATUS_NO_ANSWER ? TRUE : FALSE;
}

void plenk_init_rx_addrs(plenk_hw* hw) {
    HwaMaskedDebugPrint(PLENK_DEBUG_ENTRY, "Entering %s\n", __func__);
    const u8* a = hw->curr_mac_addr;
    if (mac_addr_valid(a)) {
        HwaMaskedDebugPrint(PLENK_DEBUG, "%s: Overriding MAC Address in RAR[0]\n", __func__);
        HwaMaskedDebugPrint(PLENK_DEBUG, "%s:  New MAC Addr =%.2X %.2X %.2X ", __func__, a[0], a[1], a[2]);
        HwaMaskedDebugPrint(PLENK_DEBUG, "%s: %.2X %.2X %.2X\n", __func__, a[3], a[4], a[5]);
        plenk_rar_set(hw, a, 0);
    } else {
        // `a` points at the same curr_mac_addr, so the lines below print the address just copied
        // in. Unlike the branch above, this one does not write RAR[0].
        plenk_get_ee_mac_addr(hw, hw->curr_mac_addr);
        HwaMaskedDebugPrint(PLENK_DEBUG, "%s:  Keeping Permanent MAC Addr =%.2X %.2X %.2X ", __func__, a[0],
                            a[1], a[2]);
        HwaMaskedDebugPrint(PLENK_DEBUG, "%s: %.2X %.2X %.2X\n", __func__, a[3], a[4], a[5]);
    }
    // The receive-address table of these controllers has three entries (0 to 2).
    HwaMaskedDebugPrint(PLENK_DEBUG, "%s: Clearing RAR[1-15]\n", __func__);
    ClearReceiveAddresses(hw);
}

void plenk_rar_set(plenk_hw* hw, const u8* addr, u32 index) {
    HwaMaskedDebugPrint(PLENK_DEBUG_ENTRY, "Entering %s\n", __func__);
    // Past the three entries lie other registers: such an index writes nothing.
    if (addr == NULL || index >= PLENK_RAR_ENTRIES) {
        return;
    }
    // The first byte goes lowest: 00:11:22:33:44:55 gives low 0x33221100 and high 0x5544 plus the
    // valid bit.
    const u32 low = (u32)addr[0] | (u32)addr[1] << 8 | (u32)addr[2] << 16 | (u32)addr[3] << 24;
    const u32 high = (u32)addr[4] | (u32)addr[5] << 8 | PLENK_RAR_ADDRESS_VALID;
    plenk_write_reg(hw, PLENK_RAR_LOW(index), low);
    // Written last because it carries the valid bit: an entry that was clear becomes valid only
    // once its low half is in place.
    plenk_write_reg(hw, PLENK_RAR_HIGH(index), high);
}

// Reads six bytes, so `addr` must not be null. FF:FF:FF:FF:FF:FF fails the first test and
// 00:00:00:00:00:00 the second; passing says only that the address can serve as a station address.
BOOLEAN mac_addr_valid(const u8* addr) {
    HwaMaskedDebugPrint(PLENK_DEBUG_ENTRY, "Entering %s\n", __func__);
    // Bit 0 of the first byte marks a group address (the broadcast address among them).
    if ((addr[0] & 0x01) != 0) {
        HwaMaskedDebugPrint(PLENK_DEBUG, "%s: MAC address is multicast\n", __func__);
        return FALSE;
    }
    static const u8 kZeros[6] = {0, 0, 0, 0, 0, 0};
    if (std::memcmp(addr, kZeros, sizeof(kZeros)) == 0) {
        HwaMaskedDebugPrint(PLENK_DEBUG, "%s: MAC address is all zeros\n", __func__);
        return FALSE;
    }
    return TRUE;
}

// Replaces the whole multicast set. The first two addresses get exact entries RAR[1] and RAR[2],
// and the rest share the hash table: of five addresses, three are hashed. Different addresses can
// fall on the same hash bit, so the table may let through groups that were not asked for.
void plenk_mc_addr_list_update(plenk_hw* hw, const u8* list, u32 count, u32 pad) {
    HwaMaskedDebugPrint(PLENK_DEBUG_ENTRY, "Entering %s\n", __func__);
    if (list == NULL) {
        count = 0; // no list: the tables are only cleared
    }
    hw->num_mc_addrs = count;
    HwaMaskedDebugPrint(PLENK_DEBUG, "%s:  Clearing RAR[1-15]\n", __func__);
    // Both tables are emptied before the new list goes in, so a shorter list leaves no old address
    // behind.
    ClearReceiveAddresses(hw);
    HwaMaskedDebugPrint(PLENK_DEBUG, "%s:  Clearing MTA\n", __func__);
    ClearMta(hw);

    u32 next = 1;
    for (u32 j = 0; j < count; j++) {
        // `pad` is the number of bytes between one address and the next: with a pad of 2, address
        // 3 starts at byte 24.
        const u8* a = list + (u64)j * (6 + pad);
        HwaMaskedDebugPrint(PLENK_DEBUG, "%s:  Adding the multicast addresses:\n", __func__);
        HwaMaskedDebugPrint(PLENK_DEBUG, "%s:  MC Addr #%d =%.2X %.2X %.2X %.2X %.2X %.2X\n", __func__,
                            (int)j, a[0], a[1], a[2], a[3], a[4], a[5]);
        if (next < PLENK_RAR_ENTRIES) {
            plenk_rar_set(hw, a, next);
            HwaMaskedDebugPrint(PLENK_DEBUG, "%s: Added a multicast address to RAR[%d]\n", __func__,
                                (int)next);
            next++;
        } else {
            const u32 hash = plenk_hash_mc_addr(hw, a);
            HwaMaskedDebugPrint(PLENK_DEBUG, "%s:  Hash value = 0x%03X\n", __func__, hash);
            plenk_set_mta_bit(hw, hash);
        }
    }
    HwaMaskedDebugPrint(PLENK_DEBUG, "%s: MC Update Complete\n", __func__);
}

// Builds 12 bits from the last two address bytes; the filter type chooses which bits. For byte 4 =
// 0x34 and byte 5 = 0x12, type 0 gives 0x123, type 1 0x246, type 2 0x48D and type 3 0x234, where
// the final mask cuts 0x1234.
u32 plenk_hash_mc_addr(plenk_hw* hw, const u8* addr) {
    HwaMaskedDebugPrint(PLENK_DEBUG_ENTRY, "Entering %s\n", __func__);
    const u32 byte4 = addr[4];
    const u32 byte5 = addr[5];
    u32 hash = 0;
    switch (hw->mc_filter_type) {
    case 0:
        hash = byte4 >> 4 | byte5 << 4;
        break;
    case 1:
        hash = byte4 >> 3 | byte5 << 5;
        break;
    case 2:
        hash = byte4 >> 2 | byte5 << 6;
        break;
    case 3:
        hash = byte4 | byte5 << 8;
        break;
    default:
        // The hash stays 0 here, so every address past the exact entries lands on bit 0 of word 0.
        HwaMaskedDebugPrint(PLENK_DEBUG, "%s: MC filter type param set incorrectly\n", __func__);
        break;
    }
    return hash & 0xFFF;
}

void plenk_set_mta_bit(plenk_hw* hw, u32 hash) {
    // The upper seven bits choose the word and the lower five the bit: 0x123 is word 9, bit 3, and
    // the largest hash, 0xFFF, is word 127, bit 31.
    const u32 word = (hash >> 5) & 0x7F;
    const u32 bit = hash & 0x1F;
    // Read and written back so that bits set for earlier addresses stay.
    plenk_write_reg(hw, PLENK_MTA(word), plenk_read_reg(hw, PLENK_MTA(word)) | 1u << bit);
}

void plenk_write_aux_table(plenk_hw* hw, u32 index, u32 value) {
    // Word 128 on would be the transmit control and the registers after it.
    if (index >= PLENK_AUX_TABLE_WORDS) {
        return;
    }
    plenk_write_reg(hw, PLENK_AUX_TABLE(index), value);
}

void plenk_clear_aux_table(plenk_hw* hw) {
    for (u32 n = 0; n < PLENK_AUX_TABLE_WORDS; n++) {
        plenk_write_reg(hw, PLENK_AUX_TABLE(n), 0);
    }
}

// Rebuilds both pause bits from fc_type, then programs the receive thresholds. They matter only
// when this side sends pause frames, so every mode without the transmit bit sets them to 0.
BOOLEAN plenk_setup_fc(plenk_hw* hw) {
    HwaMaskedDebugPrint(PLENK_DEBUG_ENTRY, "Entering %s\n", __func__);
    u32 control = plenk_read_reg(hw, PLENK_DEVICE_CONTROL) & ~(PLENK_CTRL_RX_PAUSE | PLENK_CTRL_TX_PAUSE);
    u16 pause = 0;
    switch (hw->fc_type) {
    case plenk_fc_off:
        control |= PLENK_CTRL_FC_OFF;
        break;
    case plenk_fc_receive:
        control |= PLENK_CTRL_RX_PAUSE;
        break;
    case plenk_fc_transmit:
        control |= PLENK_CTRL_TX_PAUSE;
        pause = hw->fc_pause_time;
        break;
    case plenk_fc_both:
        control |= PLENK_CTRL_RX_PAUSE | PLENK_CTRL_TX_PAUSE;
        pause = hw->fc_pause_time;
        break;
    default:
        HwaMaskedDebugPrint(PLENK_DEBUG, "%s: Flow control param set incorrectly\n", __func__);
        break;
    }
    plenk_write_reg(hw, PLENK_DEVICE_CONTROL, control);
    // A pause time of 0 is not written, so the register then keeps what it held before.
    if (pause != 0) {
        plenk_write_reg(hw, PLENK_PAUSE_TIME, pause);
    }
    // A bit test, not a comparison: it has to hold for plenk_fc_both as well as plenk_fc_transmit,
    // so the mode values must stay usable as flags.
    if ((hw->fc_type & plenk_fc_transmit) != 0) {
        plenk_write_reg(hw, PLENK_FC_LOW_THRESHOLD,
                        hw->fc_low_water | (hw->fc_send_xon ? PLENK_FC_SEND_XON : 0));
        plenk_write_reg(hw, PLENK_FC_HIGH_THRESHOLD, hw->fc_high_water);
    } else {
        plenk_write_reg(hw, PLENK_FC_LOW_THRESHOLD, 0);
        plenk_write_reg(hw, PLENK_FC_HIGH_THRESHOLD, 0);
    }
    return TRUE;
}

void plenk_clear_hw_cntrs(plenk_hw* hw) {
    HwaMaskedDebugPrint(PLENK_DEBUG_ENTRY, "Entering %s\n", __func__);
    if (hw->adapter_stopped) {
        HwaMaskedDebugPrint(PLENK_DEBUG, "%s: Exiting because the adapter is stopped!!!\n", __func__);
        return;
    }
    for (const StatRun& run : kStatRuns) {
        // The reads themselves clear the counters, which is why the values are dropped. Statistics
        // that are still wanted must be collected before this call.
        for (u32 i = 0; i < run.Count; i++) {
            (void)plenk_read_reg(hw, run.First + i * run.Step);
        }
    }
}

// TRUE means that the registers were written, not that loopback was seen to work. The invalid mode
// and unknown values change nothing and return FALSE.
BOOLEAN plenk_set_loopback_mode(plenk_hw* hw, u32 mode) {
    HwaMaskedDebugPrint(PLENK_DEBUG_ENTRY, "Entering %s\n", __func__);
    switch (mode) {
    case plenk_lbm_off:
        // The loopback path bit of PLENK_LOOPBACK_CONTROL stays as it is.
        HwaMaskedDebugPrint(PLENK_DEBUG, "%s: Removing loopback mode.\n", __func__);
        plenk_write_reg(hw, PLENK_DEVICE_CONTROL,
                        plenk_read_reg(hw, PLENK_DEVICE_CONTROL) & ~PLENK_CTRL_MAC_LOOPBACK);
        return TRUE;
    case plenk_lbm_mac:
        HwaMaskedDebugPrint(PLENK_DEBUG, "%s: Setting mac loopback mode.\n", __func__);
        return plenk_set_mac_loopback(hw);
    case plenk_lbm_invalid:
        HwaMaskedDebugPrint(PLENK_DEBUG,
                            "%s: Loopback mode \"plenk_lbm_invalid\" specified - not setting loopback.\n",
                            __func__);
        return FALSE;
    default:
        HwaMaskedDebugPrint(PLENK_DEBUG, "%s: Invalid loopback mode 0x%x specified.\n", __func__, mode);
        return FALSE;
    }
}

BOOLEAN plenk_set_mac_loopback(plenk_hw* hw) {
    HwaMaskedDebugPrint(PLENK_DEBUG_ENTRY, "Entering %s\n", __func__);
    plenk_write_reg(hw, PLENK_LOOPBACK_CONTROL,
                    plenk_read_reg(hw, PLENK_LOOPBACK_CONTROL) | PLENK_LOOPBACK_MAC_PATH);
    // The path is chosen before the MAC is switched into loopback. Both writes keep the other bits
    // of their registers.
    plenk_write_reg(hw, PLENK_DEVICE_CONTROL,
                    plenk_read_reg(hw, PLENK_DEVICE_CONTROL) | PLENK_CTRL_MAC_LOOPBACK);
    return TRUE;
}

// The control bit means off, so lighting the LED clears it and plenk_set_led_off sets it.
void plenk_set_led_on(plenk_hw* hw) {
    (void)plenk_modify_reg(hw, PLENK_DEVICE_CONTROL, PLENK_CTRL_LED_OFF, 0);
}

void plenk_set_led_off(plenk_hw* hw) {
    (void)plenk_modify_reg(hw, PLENK_DEVICE_CONTROL, 0, PLENK_CTRL_LED_OFF);
}

// Takes two cycles: the first sends the register number, the second fetches its value. Each must
// finish before the next command is written, hence the wait after both. The value arrives in the
// upper part of the data register and is shifted down.
u16 plenk_mdio_read(plenk_hw* hw, u16 reg_addr, u32 phy_addr, u32 device) {
    const u32 base = MdioBase(reg_addr, phy_addr, device);
    plenk_write_reg(hw, PLENK_MDIO_COMMAND, base | PLENK_MDIO_START | PLENK_MDIO_OP_ADDRESS);
    WaitForMdio(hw);
    plenk_write_reg(hw, PLENK_MDIO_COMMAND, base | PLENK_MDIO_START | PLENK_MDIO_OP_READ);
    WaitForMdio(hw);
    return (u16)(plenk_read_reg(hw, PLENK_MDIO_DATA) >> PLENK_MDIO_READ_DATA_SHIFT);
}

void plenk_mdio_write(plenk_hw* hw, u16 reg_addr, u32 phy_addr, u32 device, u16 data) {
    const u32 base = MdioBase(reg_addr, phy_addr, device);
    // The data goes in before any cycle starts, so it is in place when the write cycle sends it
    // after the address cycle.
    plenk_write_reg(hw, PLENK_MDIO_DATA, data);
    plenk_write_reg(hw, PLENK_MDIO_COMMAND, base | PLENK_MDIO_START | PLENK_MDIO_OP_ADDRESS);
    WaitForMdio(hw);
    plenk_write_reg(hw, PLENK_MDIO_COMMAND, base | PLENK_MDIO_START | PLENK_MDIO_OP_WRITE);
    WaitForMdio(hw);
}
