// The generic receive filters of the 10-gigabit controllers.
#include "tundro_rx_filter.h"

#include "tundro_api.h"
#include "tundro_common.h"
#include "tundro_regs.h"

namespace {

// Byte 0 lands in the lowest bits, so 00:11:22:33:44:55 gives 0x33221100. Each byte is widened to
// u32 before its shift: as a plain int, a byte of 0x80 or more moved up by 24 would run into the
// sign bit.
u32 AddressLow(const u8* addr) {
    return u32(addr[0]) | u32(addr[1]) << 8 | u32(addr[2]) << 16 | u32(addr[3]) << 24;
}

// Bytes 4 and 5 fill bits 0 to 15, 0x5544 for 00:11:22:33:44:55. The upper half stays zero, which
// lets the entry writers OR in the valid bit and the kept chip bits, and lets the insert scan
// compare the result with a masked register.
u32 AddressHigh(const u8* addr) {
    return u32(addr[4]) | u32(addr[5]) << 8;
}

// The shadow words the multicast table writes: never more than the shadow holds.
u32 MulticastWords(const tundro_hw* hw) {
    return hw->mac.mcast_table_size < TUNDRO_MC_TBL_SIZE ? hw->mac.mcast_table_size : TUNDRO_MC_TBL_SIZE;
}

// The VLAN filter words cleared: never past the table into the address entries behind it.
u32 VlanWords(const tundro_hw* hw) {
    return hw->mac.vlan_table_size < TUNDRO_VFTA_WORDS ? hw->mac.vlan_table_size : TUNDRO_VFTA_WORDS;
}

// Every address the iterator gives for a list of `count`, walked from its own copy of the position so
// the real walk starts again at the head: a list that runs out early changes nothing.
bool ListComplete(tundro_hw* hw, u8* list, u32 count, tundro_mc_addr_itr next) {
    // An empty list needs no iterator, so a null `next` passes when `count` is 0.
    if (count > 0 && next == NULL) {
        return false;
    }
    // The trial walk is only harmless while the iterator keeps its whole position in the pointer
    // it is handed. One with state of its own elsewhere would begin the second, real walk in the
    // wrong place.
    for (u32 i = 0; i < count; i++) {
        u32 pool = 0;
        if (next(hw, &list, &pool) == NULL) {
            return false;
        }
    }
    return true;
}

void SetAntiSpoofBit(tundro_hw* hw, bool enable, u32 vf, u32 shift) {
    // The words hold one bit pair per pool; a function beyond them would name another register.
    if (hw->mac.type == tundro_mac_t101 || vf >= TUNDRO_NUM_POOLS) {
        return;
    }
    // Eight pools share a register. Pool 10 is in register 1 at bit 2 for the MAC check (`shift`
    // 0), and `shift` places higher for the VLAN check.
    const u32 reg = TUNDRO_ETH_ANTISPOOF(vf / 8);
    const u32 bit = 1u << (vf % 8 + shift);
    // The register also holds the bits of seven other pools, so it is read and changed rather than
    // written outright.
    u32 value = tundro_read_reg(hw, reg);
    value = enable ? (value | bit) : (value & ~bit);
    tundro_write_reg(hw, reg, value);
}

} // namespace

// ---- address entries
// ---------------------------------------------------------------------------------------

s32 tundro_set_rar_generic(tundro_hw* hw, u32 index, u8* addr, u32 pool, u32 enable) {
    TUNDRO_ENTER();
    // The index selects the register addresses below, so it is checked before the first register
    // access; an index past the table would reach registers that are not address entries.
    if (index >= hw->mac.num_rar_entries) {
        TUNDRO_MSG("RAR index %d is out of range.\n\n", int(index));
        return TUNDRO_ERR_INVALID_ARGUMENT;
    }
    if (addr == NULL) {
        return TUNDRO_ERR_INVALID_ARGUMENT;
    }
    // A pool no entry can hold is refused before the address is written: a valid address in no pool
    // would be a half-done request reported as done.
    if (pool >= TUNDRO_NUM_POOLS) {
        return TUNDRO_ERR_PARAM;
    }
    // The pool first: a chip that keeps pool bits in the high register finds them kept below.
    (void)tundro_set_vqpool(hw, index, pool);
    u32 high = tundro_read_reg(hw, TUNDRO_RAH(index)) & TUNDRO_RAH_KEEP;
    high |= AddressHigh(addr);
    if (enable != 0) {
        high |= TUNDRO_RAH_AV;
    }
    // Low half first: the valid bit travels in the high word, so an entry that was empty turns
    // valid only when its whole address is in place.
    tundro_write_reg(hw, TUNDRO_RAL(index), AddressLow(addr));
    tundro_write_reg(hw, TUNDRO_RAH(index), high);
    return TUNDRO_SUCCESS;
}

// Works as a pair with tundro_clear_vqpool_generic, and each can call the other: clearing the
// entry drops its pools, and dropping the last pool clears the entry. The nesting ends because the
// pool words are zeroed before the second call, and the pool function returns at once when both
// read zero.
s32 tundro_clear_rar_generic(tundro_hw* hw, u32 index) {
    TUNDRO_ENTER();
    if (index >= hw->mac.num_rar_entries) {
        TUNDRO_MSG("RAR index %d is out of range.\n\n", int(index));
        return TUNDRO_ERR_INVALID_ARGUMENT;
    }
    const u32 high = tundro_read_reg(hw, TUNDRO_RAH(index)) & TUNDRO_RAH_KEEP;
    tundro_write_reg(hw, TUNDRO_RAL(index), 0);
    tundro_write_reg(hw, TUNDRO_RAH(index), high);
    (void)tundro_clear_vqpool(hw, index, TUNDRO_CLEAR_VQPOOL_ALL);
    return TUNDRO_SUCCESS;
}

// Pool bits accumulate: the new bit is ORed in, so one address can serve several pools. Entry 3
// with pool 40 sets bit 8 of its high word and leaves the low word alone.
s32 tundro_set_vqpool_generic(tundro_hw* hw, u32 index, u32 pool) {
    TUNDRO_ENTER();
    if (index >= hw->mac.num_rar_entries) {
        TUNDRO_MSG("RAR index %d is out of range.\n\n", int(index));
        return TUNDRO_ERR_INVALID_ARGUMENT;
    }
    // A pool beyond the two words would be a shift past 31 bits: refused, nothing written.
    if (pool >= TUNDRO_NUM_POOLS) {
        return TUNDRO_ERR_PARAM;
    }
    const u32 reg = pool < 32 ? TUNDRO_MPSAR_LO(index) : TUNDRO_MPSAR_HI(index);
    tundro_write_reg(hw, reg, tundro_read_reg(hw, reg) | 1u << (pool % 32));
    return TUNDRO_SUCCESS;
}

// Unlike tundro_set_vqpool_generic this overwrites both pool words, and that is how earlier owners
// lose the entry. Pool 33 writes 0 to the low word and bit 1 to the high word.
s32 tundro_set_vqpool_san_mac_generic(tundro_hw* hw, u32 pool) {
    TUNDRO_ENTER();
    if (pool >= TUNDRO_NUM_POOLS) {
        return TUNDRO_ERR_PARAM;
    }
    const u32 index = hw->mac.san_mac_rar_index;
    if (index >= hw->mac.num_rar_entries) {
        TUNDRO_MSG("RAR index %d is out of range.\n\n", int(index));
        return TUNDRO_ERR_INVALID_ARGUMENT;
    }
    // The conditional also guards the shift: `1u << pool` is evaluated only below 32, and the high
    // word uses the pool number less 32.
    tundro_write_reg(hw, TUNDRO_MPSAR_LO(index), pool < 32 ? 1u << pool : 0);
    tundro_write_reg(hw, TUNDRO_MPSAR_HI(index), pool < 32 ? 0 : 1u << (pool - 32));
    return TUNDRO_SUCCESS;
}

s32 tundro_clear_vqpool_generic(tundro_hw* hw, u32 index, u32 pool) {
    TUNDRO_ENTER();
    if (index >= hw->mac.num_rar_entries) {
        TUNDRO_MSG("RAR index %d is out of range.\n\n", int(index));
        return TUNDRO_ERR_INVALID_ARGUMENT;
    }
    // The clear-all value is itself far above the pool limit, so it has to be let through before
    // the range check.
    if (pool != TUNDRO_CLEAR_VQPOOL_ALL && pool >= TUNDRO_NUM_POOLS) {
        return TUNDRO_ERR_PARAM;
    }
    u32 low = tundro_read_reg(hw, TUNDRO_MPSAR_LO(index));
    u32 high = tundro_read_reg(hw, TUNDRO_MPSAR_HI(index));
    // Besides saving writes, this return ends the mutual calls with tundro_clear_rar_generic. An
    // entry that already has no pools is therefore left as it is, address included.
    if (low == 0 && high == 0) {
        return TUNDRO_SUCCESS;
    }
    // `low` and `high` are kept in step with the registers in each branch, because the test for an
    // unused entry further down looks at these copies and does not read the hardware again.
    if (pool == TUNDRO_CLEAR_VQPOOL_ALL) {
        if (low != 0) {
            tundro_write_reg(hw, TUNDRO_MPSAR_LO(index), 0);
            low = 0;
        }
        if (high != 0) {
            tundro_write_reg(hw, TUNDRO_MPSAR_HI(index), 0);
            high = 0;
        }
    } else if (pool < 32) {
        low &= ~(1u << pool);
        tundro_write_reg(hw, TUNDRO_MPSAR_LO(index), low);
    } else {
        high &= ~(1u << (pool - 32));
        tundro_write_reg(hw, TUNDRO_MPSAR_HI(index), high);
    }
    // An address no pool wants any more goes, but the station address and the SAN MAC address stay.
    if (low == 0 && high == 0 && index != 0 && index != hw->mac.san_mac_rar_index) {
        (void)tundro_clear_rar(hw, index);
    }
    return TUNDRO_SUCCESS;
}

s32 tundro_insert_mac_addr_generic(tundro_hw* hw, u8* addr, u32 pool) {
    TUNDRO_ENTER();
    if (addr == NULL) {
        return TUNDRO_ERR_INVALID_ARGUMENT;
    }
    // Refused before the scan: an entry must never be taken, or found, for a pool it cannot hold.
    if (pool >= TUNDRO_NUM_POOLS) {
        return TUNDRO_ERR_PARAM;
    }
    const u32 low = AddressLow(addr);
    const u32 high = AddressHigh(addr);
    // The entry count serves as the "none found" mark, since no valid index can equal it.
    const u32 none = hw->mac.num_rar_entries;
    u32 first_empty = none;
    u32 index = 0;
    bool found = false;
    // The scan goes on past an empty entry, because the address may sit in a later one; stopping
    // early would store the same address twice. Only entries below `rar_used_count` are looked at,
    // as those above have not been handed out by this function.
    for (; index < hw->mac.rar_used_count; index++) {
        // The high register answers two questions in one read, whether the entry is valid and
        // whether bytes 4 and 5 match. The low register is read only when both hold.
        const u32 entry_high = tundro_read_reg(hw, TUNDRO_RAH(index));
        if ((entry_high & TUNDRO_RAH_AV) == 0) {
            if (first_empty == none) {
                first_empty = index;
            }
        } else if ((entry_high & 0xFFFFu) == high && tundro_read_reg(hw, TUNDRO_RAL(index)) == low) {
            found = true;
            break;
        }
    }
    // An entry that already holds the address just gains a pool. Reusing a gap leaves
    // `rar_used_count` alone, while appending raises it: with a count of 5 and no gap, the address
    // goes to entry 5 and the count becomes 6.
    if (found) {
        (void)tundro_set_vqpool(hw, index, pool);
    } else if (first_empty != none) {
        index = first_empty;
        (void)tundro_set_rar(hw, index, addr, pool, TUNDRO_RAH_AV);
    } else if (hw->mac.rar_used_count < hw->mac.num_rar_entries) {
        index = hw->mac.rar_used_count;
        (void)tundro_set_rar(hw, index, addr, pool, TUNDRO_RAH_AV);
        hw->mac.rar_used_count++;
    } else {
        return TUNDRO_ERR_INVALID_MAC_ADDR;
    }
    // The station address given to another pool leaves pool 0.
    if (index == 0) {
        (void)tundro_clear_vqpool(hw, 0, 0);
    }
    // Success is an index of 0 or more and errors are negative, so callers must test the sign and
    // not compare with TUNDRO_SUCCESS.
    return s32(index);
}

// ---- station address and lists
// -----------------------------------------------------------------------------

s32 tundro_init_rx_addrs_generic(tundro_hw* hw) {
    TUNDRO_ENTER();
    // `a` points into `hw->mac.addr` itself, so reading the current address through it also
    // updates the stored station address.
    u8* a = hw->mac.addr;
    if (tundro_validate_mac_addr(a) != TUNDRO_SUCCESS) {
        (void)tundro_get_mac_addr(hw, a);
        TUNDRO_MSG(" Keeping Current RAR0 Addr =%.2X %.2X %.2X ", a[0], a[1], a[2]);
        TUNDRO_MSG("%.2X %.2X %.2X\n", a[3], a[4], a[5]);
    } else {
        TUNDRO_MSG("Overriding MAC Address in RAR[0]\n");
        TUNDRO_MSG(" New MAC Addr =%.2X %.2X %.2X ", a[0], a[1], a[2]);
        TUNDRO_MSG("%.2X %.2X %.2X\n", a[3], a[4], a[5]);
        (void)tundro_set_rar(hw, 0, a, 0, TUNDRO_RAH_AV);
    }
    (void)tundro_clear_vqpool(hw, 0, TUNDRO_CLEAR_VQPOOL_ALL);
    // Both restart with the table: entry 0 belongs to the station address, so the next secondary
    // address goes to entry 1, and no address has overflowed yet.
    hw->mac.overflow_promisc = 0;
    hw->mac.rar_highwater = 1;
    const u32 entries = hw->mac.num_rar_entries;
    TUNDRO_MSG("Clearing RAR[1-%d]\n", int(entries) - 1);
    for (u32 i = 1; i < entries; i++) {
        tundro_write_reg(hw, TUNDRO_RAL(i), 0);
        tundro_write_reg(hw, TUNDRO_RAH(i), 0);
    }
    hw->mac.mta_in_use = 0;
    // The filter type is written without the enable bit, so multicast filtering stays off until a
    // later list or enable call sets that bit.
    tundro_write_reg(hw, TUNDRO_MCSTCTRL, hw->mac.mc_filter_type);
    TUNDRO_MSG(" Clearing MTA\n");
    for (u32 i = 0; i < MulticastWords(hw); i++) {
        tundro_write_reg(hw, TUNDRO_MTA(i), 0);
    }
    (void)tundro_init_uta_tables(hw);
    return TUNDRO_SUCCESS;
}

s32 tundro_add_uc_addr(tundro_hw* hw, u8* addr, u32 pool) {
    TUNDRO_ENTER();
    if (addr == NULL) {
        return TUNDRO_ERR_INVALID_ARGUMENT;
    }
    TUNDRO_MSG(" UC Addr = %.2X %.2X %.2X %.2X %.2X %.2X\n", addr[0], addr[1], addr[2], addr[3], addr[4],
               addr[5]);
    // `rar_highwater` is the next entry to hand out. Once it reaches `num_rar_entries` the address
    // is only counted, and the function still reports success; tundro_update_uc_addr_list_generic
    // turns that count into promiscuous mode.
    if (hw->mac.rar_highwater < hw->mac.num_rar_entries) {
        const u32 index = hw->mac.rar_highwater;
        (void)tundro_set_rar(hw, index, addr, pool, TUNDRO_RAH_AV);
        TUNDRO_MSG("Added a secondary address to RAR[%d]\n", int(index));
        hw->mac.rar_highwater++;
    } else {
        hw->mac.overflow_promisc++;
    }
    TUNDRO_MSG("tundro_add_uc_addr Complete\n");
    return TUNDRO_SUCCESS;
}

s32 tundro_update_uc_addr_list_generic(tundro_hw* hw, u8* list, u32 count, tundro_mc_addr_itr next) {
    TUNDRO_ENTER();
    if (!ListComplete(hw, list, count, next)) {
        return TUNDRO_ERR_INVALID_ARGUMENT;
    }
    // Saved before the reset below, because the promiscuous decision at the end compares the
    // overflow of the old list with that of the new one.
    const u32 old_promisc = hw->mac.overflow_promisc;
    TUNDRO_MSG("Clearing RAR[1-%d]\n", int(hw->mac.rar_highwater) - 1);
    // The old high-water mark bounds the loop, so it may be reset only after the old entries are
    // emptied.
    for (u32 i = 1; i < hw->mac.rar_highwater; i++) {
        tundro_write_reg(hw, TUNDRO_RAL(i), 0);
        tundro_write_reg(hw, TUNDRO_RAH(i), 0);
    }
    hw->mac.rar_highwater = 1;
    hw->mac.overflow_promisc = 0;
    for (u32 i = 0; i < count; i++) {
        TUNDRO_MSG(" Adding the secondary addresses:\n");
        u32 pool = 0;
        u8* addr = next(hw, &list, &pool);
        (void)tundro_add_uc_addr(hw, addr, pool);
    }
    // The register is written only when overflow starts or ends. With 16 entries, 15 secondary
    // addresses fit: a list of 20 leaves an overflow of 5 and sets the bit, and a following list
    // of 10 clears it. When the user asked for promiscuous mode the bit is not touched, or a
    // shorter list would switch it off.
    if (!hw->mac.user_set_promisc) {
        u32 fctrl = tundro_read_reg(hw, TUNDRO_FCTRL);
        if (hw->mac.overflow_promisc != 0 && old_promisc == 0) {
            TUNDRO_MSG(" Entering address overflow promisc mode\n");
            tundro_write_reg(hw, TUNDRO_FCTRL, fctrl | TUNDRO_FCTRL_UPE);
        } else if (hw->mac.overflow_promisc == 0 && old_promisc != 0) {
            TUNDRO_MSG(" Leaving address overflow promisc mode\n");
            fctrl &= ~TUNDRO_FCTRL_UPE;
            tundro_write_reg(hw, TUNDRO_FCTRL, fctrl);
        }
    }
    TUNDRO_MSG("tundro_update_uc_addr_list_generic Complete\n");
    return TUNDRO_SUCCESS;
}

// Takes 12 bits from the last two address bytes, the window being chosen by the filter type. With
// byte 4 = 0x34 and byte 5 = 0x12, types 0 to 3 give 0x123, 0x246, 0x48D and 0x234. The same type
// is written to the control register, and the two must agree or the hardware would look up other
// bits than the ones set here.
u32 tundro_mta_vector(tundro_hw* hw, u8* addr) {
    u32 vector = 0;
    if (addr == NULL) {
        return 0;
    }
    switch (hw->mac.mc_filter_type) {
    case 0:
        vector = u32(addr[4]) >> 4 | u32(addr[5]) << 4;
        break;
    case 1:
        vector = u32(addr[4]) >> 3 | u32(addr[5]) << 5;
        break;
    case 2:
        vector = u32(addr[4]) >> 2 | u32(addr[5]) << 6;
        break;
    case 3:
        vector = u32(addr[4]) | u32(addr[5]) << 8;
        break;
    default:
        TUNDRO_MSG("MC filter type param set incorrectly\n");
        break;
    }
    // The mask drops what the wider windows carry above bit 11: type 3 builds 0x1234 in the
    // example and keeps 0x234.
    return vector & 0xFFFu;
}

void tundro_set_mta(tundro_hw* hw, u8* addr) {
    TUNDRO_ENTER();
    if (addr == NULL) {
        return;
    }
    // Counts addresses, not table bits: two addresses with the same hash share a bit and still
    // count as two. The enable and disable calls use it only as zero or non-zero.
    hw->mac.mta_in_use++;
    const u32 vector = tundro_mta_vector(hw, addr);
    TUNDRO_MSG(" bit-vector = 0x%03X\n", vector);
    // The upper seven bits of the hash pick one of 128 words and the lower five the bit in it, so
    // 0x123 becomes word 9, bit 3. Only the shadow changes; the caller has to copy it to the
    // hardware.
    hw->mac.mta_shadow[(vector >> 5) & 0x7F] |= 1u << (vector & 0x1F);
}

s32 tundro_update_mc_addr_list_generic(tundro_hw* hw, u8* list, u32 count, tundro_mc_addr_itr next,
                                       bool clear) {
    TUNDRO_ENTER();
    if (!ListComplete(hw, list, count, next)) {
        return TUNDRO_ERR_INVALID_ARGUMENT;
    }
    hw->mac.mc_addr_count = count;
    // Restarts even when `clear` is false, so afterwards it counts this list alone while the
    // shadow may still hold bits of earlier lists.
    hw->mac.mta_in_use = 0;
    if (clear) {
        TUNDRO_MSG(" Clearing MTA\n");
        for (u32& word : hw->mac.mta_shadow) {
            word = 0;
        }
    }
    for (u32 i = 0; i < count; i++) {
        TUNDRO_MSG(" Adding the multicast addresses:\n");
        u32 pool = 0;
        tundro_set_mta(hw, next(hw, &list, &pool));
    }
    // The whole table is written from the shadow after all addresses are hashed, so each register
    // is written once however many addresses share it.
    for (u32 i = 0; i < MulticastWords(hw); i++) {
        tundro_write_reg(hw, TUNDRO_MTA(i), hw->mac.mta_shadow[i]);
    }
    if (hw->mac.mta_in_use > 0) {
        tundro_write_reg(hw, TUNDRO_MCSTCTRL, hw->mac.mc_filter_type | TUNDRO_MCSTCTRL_MFE);
    }
    TUNDRO_MSG("tundro_update_mc_addr_list_generic Complete\n");
    return TUNDRO_SUCCESS;
}

s32 tundro_enable_mc_generic(tundro_hw* hw) {
    TUNDRO_ENTER();
    // With no multicast address in use the control register is left alone, here and in
    // tundro_disable_mc_generic.
    if (hw->mac.mta_in_use != 0) {
        tundro_write_reg(hw, TUNDRO_MCSTCTRL, hw->mac.mc_filter_type | TUNDRO_MCSTCTRL_MFE);
    }
    return TUNDRO_SUCCESS;
}

s32 tundro_disable_mc_generic(tundro_hw* hw) {
    TUNDRO_ENTER();
    if (hw->mac.mta_in_use != 0) {
        // Only the enable bit is dropped; the table and its shadow keep their contents, so
        // tundro_enable_mc_generic can resume without a new list.
        tundro_write_reg(hw, TUNDRO_MCSTCTRL, hw->mac.mc_filter_type);
    }
    return TUNDRO_SUCCESS;
}

s32 tundro_init_uta_tables_generic(tundro_hw* hw) {
    TUNDRO_ENTER();
    TUNDRO_MSG(" Clearing UTA\n");
    for (u32 i = 0; i < TUNDRO_UTA_SIZE; i++) {
        tundro_write_reg(hw, TUNDRO_UTA(i), 0);
    }
    return TUNDRO_SUCCESS;
}

// ---- VLAN filters
// ------------------------------------------------------------------------------------------

s32 tundro_clear_vfta_generic(tundro_hw* hw) {
    TUNDRO_ENTER();
    for (u32 i = 0; i < VlanWords(hw); i++) {
        tundro_write_reg(hw, TUNDRO_VFTA(i), 0);
    }
    // Each slot has one VLAN register and two pool words: slot 5 owns pool words 10 and 11.
    for (u32 i = 0; i < TUNDRO_VLVF_ENTRIES; i++) {
        tundro_write_reg(hw, TUNDRO_VLVF(i), 0);
        tundro_write_reg(hw, TUNDRO_VLVFB(2 * i), 0);
        tundro_write_reg(hw, TUNDRO_VLVFB(2 * i + 1), 0);
    }
    return TUNDRO_SUCCESS;
}

s32 tundro_set_vfta_generic(tundro_hw* hw, u32 vlan, u32 pool, bool on, bool bypass_vlvf) {
    TUNDRO_ENTER();
    if (vlan > TUNDRO_MAX_VLAN_ID || pool >= TUNDRO_NUM_POOLS) {
        return TUNDRO_ERR_PARAM;
    }
    // One bit per VLAN, 32 to a word: VLAN 100 is bit 4 of word 3.
    const u32 reg = TUNDRO_VFTA(vlan / 32);
    const u32 bit = 1u << (vlan % 32);
    u32 vfta = tundro_read_reg(hw, reg);
    // `delta` is the bit if it has to change and 0 if it already has the wanted value, so the XOR
    // gives the new word in both directions. The slot update runs even for a delta of 0, because
    // the pool may still have to join or leave a VLAN that other pools use.
    u32 delta = bit & (on ? ~vfta : vfta);
    vfta ^= delta;
    const s32 status = tundro_set_vlvf_generic(hw, vlan, pool, on, &delta, vfta, bypass_vlvf);
    // With `bypass_vlvf` a missing slot is tolerated and the filter-table bit is still changed
    // below.
    if (status != TUNDRO_SUCCESS && !bypass_vlvf) {
        return status;
    }
    if (delta != 0) {
        tundro_write_reg(hw, reg, vfta);
    }
    return TUNDRO_SUCCESS;
}

s32 tundro_set_vlvf_generic(tundro_hw* hw, u32 vlan, u32 pool, bool on, u32* vfta_delta, u32 vfta,
                            bool bypass_vlvf) {
    TUNDRO_ENTER();
    if (vlan > TUNDRO_MAX_VLAN_ID || pool >= TUNDRO_NUM_POOLS || vfta_delta == NULL) {
        return TUNDRO_ERR_PARAM;
    }
    // Without virtualisation the pools have no VLAN filter.
    if ((tundro_read_reg(hw, TUNDRO_VT_CTL) & TUNDRO_VT_CTL_VT_ENABLE) == 0) {
        return TUNDRO_SUCCESS;
    }
    // Switching a VLAN off also goes through the slot search, so an unknown VLAN may get a free
    // slot here; its pool words are then found empty and the slot is written back as free.
    const s32 slot = tundro_find_vlvf_slot(hw, vlan, bypass_vlvf);
    if (slot < 0) {
        return slot;
    }
    // `word` holds this pool's bit and `other` is the slot's second word. Slot 5 and pool 40 give
    // word 11, bit 8, with word 10 as the other.
    const u32 word = 2 * u32(slot) + pool / 32;
    const u32 other = 2 * u32(slot) + 1 - pool / 32;
    u32 bits = tundro_read_reg(hw, TUNDRO_VLVFB(word));
    if (on) {
        bits |= 1u << (pool % 32);
    } else {
        bits &= ~(1u << (pool % 32));
        if (bits != 0 || tundro_read_reg(hw, TUNDRO_VLVFB(other)) != 0) {
            // Other pools still want the VLAN: the filter-table bit stays.
            *vfta_delta = 0;
        } else {
            // The last pool left: the slot is freed and the filter-table bit goes with it.
            if (*vfta_delta != 0) {
                // The filter-table bit is cleared before the slot, so the VLAN is not left
                // admitted by the table with no slot to name its pools. The caller writes the same
                // value again, which changes nothing.
                tundro_write_reg(hw, TUNDRO_VFTA(vlan / 32), vfta);
            }
            tundro_write_reg(hw, TUNDRO_VLVF(u32(slot)), 0);
            tundro_write_reg(hw, TUNDRO_VLVFB(word), 0);
            return TUNDRO_SUCCESS;
        }
    }
    // Pool bits go in before the slot is enabled, so a newly taken slot does not become active
    // with no pool in it.
    tundro_write_reg(hw, TUNDRO_VLVFB(word), bits);
    tundro_write_reg(hw, TUNDRO_VLVF(u32(slot)), vlan | TUNDRO_VLVF_VIEN);
    return TUNDRO_SUCCESS;
}

s32 tundro_find_vlvf_slot(tundro_hw* hw, u32 vlan, bool bypass_vlvf) {
    // VLAN 0 (priority tags) always has slot 0.
    if (vlan == 0) {
        return 0;
    }
    // Slot 0 is reserved for VLAN 0, which frees the value 0 to mean that no empty slot was seen.
    u32 first_empty = 0;
    // Walks down from the last slot and remembers only the first empty one, hence the highest. It
    // keeps going after that, since the VLAN may already hold a lower slot and must not get two.
    for (u32 slot = TUNDRO_VLVF_ENTRIES - 1; slot > 0; slot--) {
        const u32 value = tundro_read_reg(hw, TUNDRO_VLVF(slot));
        if (value == (vlan | TUNDRO_VLVF_VIEN)) {
            return s32(slot);
        }
        if (first_empty == 0 && value == 0 && !bypass_vlvf) {
            first_empty = slot;
        }
    }
    if (first_empty == 0) {
        if (!bypass_vlvf) {
            TUNDRO_MSG("No space in VLVF.\n\n");
        }
        return TUNDRO_ERR_NO_SPACE;
    }
    return s32(first_empty);
}

// ---- anti-spoofing
// ---------------------------------------------------------------------------------------------

void tundro_set_mac_anti_spoofing(tundro_hw* hw, bool enable, u32 vf) {
    TUNDRO_ENTER();
    SetAntiSpoofBit(hw, enable, vf, 0);
}

void tundro_set_vlan_anti_spoofing(tundro_hw* hw, bool enable, u32 vf) {
    TUNDRO_ENTER();
    SetAntiSpoofBit(hw, enable, vf, TUNDRO_SPOOF_VLAN_SHIFT);
}

// ---- fillers
// ------------------------------------------------------------------------------------------------

void tundro_init_rx_filter_ops_generic(tundro_hw* hw) {
    // Only the function table is filled; no register is touched. The pool slots that set_rar and
    // clear_rar reach through the entry points are filled separately.
    tundro_mac_ops* mac = &hw->mac.ops;
    mac->set_rar = tundro_set_rar_generic;
    mac->clear_rar = tundro_clear_rar_generic;
    mac->init_rx_addrs = tundro_init_rx_addrs_generic;
    mac->update_uc_addr_list = tundro_update_uc_addr_list_generic;
    mac->update_mc_addr_list = tundro_update_mc_addr_list_generic;
    mac->enable_mc = tundro_enable_mc_generic;
    mac->disable_mc = tundro_disable_mc_generic;
}

void tundro_init_rx_filter_ops_gen2(tundro_hw* hw) {
    tundro_mac_ops* mac = &hw->mac.ops;
    mac->set_vqpool = tundro_set_vqpool_generic;
    mac->set_vqpool_san_mac = tundro_set_vqpool_san_mac_generic;
    mac->clear_vqpool = tundro_clear_vqpool_generic;
    mac->insert_mac_addr = tundro_insert_mac_addr_generic;
    // The insert scan therefore includes entry 0, so inserting the station address finds that
    // entry and does not take a second one.
    hw->mac.rar_used_count = 1;
    mac->set_vfta = tundro_set_vfta_generic;
    mac->set_vlvf = tundro_set_vlvf_generic;
    mac->clear_vfta = tundro_clear_vfta_generic;
    mac->init_uta_tables = tundro_init_uta_tables_generic;
    mac->set_mac_anti_spoofing = tundro_set_mac_anti_spoofing;
    mac->set_vlan_anti_spoofing = tundro_set_vlan_anti_spoofing;
}
