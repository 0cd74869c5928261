// The generic receive filters of the 10-gigabit controllers: the receive-address entries (the station
// address in entry 0, secondary unicast addresses after it) and their pool bits, the multicast table
// with its hash, the unicast table, the VLAN filter table with its pool filter slots, and the per-pool
// anti-spoofing bits.
//
// The generic filler installs the address and multicast operations; the t102 and t104 fillers (through
// tundro_init_ops_gen2) the pool, VLAN, unicast-table and anti-spoofing ones. The operations call each
// other through the entry points (tundro_api.h), so that a chip's own pool operations are the ones used.
#pragma once
#include "tundro_type.h"

// `clear_vqpool`'s pool that clears every pool of the entry.
#define TUNDRO_CLEAR_VQPOOL_ALL 0xFFFFFFFFu
// Pools a receive-address entry or a VLAN pool filter slot can name.
#define TUNDRO_NUM_POOLS 64u
// VLAN ids 0 to 4095.
#define TUNDRO_MAX_VLAN_ID 4095u

// ---- address entries
// --------------------------------------------------------------------------------------- Entry `index` takes
// the address (valid when `enable` is non-zero) and the pool; -32 for an index at or beyond
// `mac.num_rar_entries`, -5 for a pool beyond 63 (nothing written either way).
s32 tundro_set_rar_generic(tundro_hw* hw, u32 index, u8* addr, u32 pool, u32 enable);
// Empties the entry and its pools; -32 out of range.
s32 tundro_clear_rar_generic(tundro_hw* hw, u32 index);
// Adds the pool to the entry's pool bits; -32 out of range, -5 for a pool beyond 63 (nothing written).
s32 tundro_set_vqpool_generic(tundro_hw* hw, u32 index, u32 pool);
// The SAN MAC entry (`mac.san_mac_rar_index`) belongs to this pool alone; -5 for a pool beyond 63, -32
// when the SAN MAC entry is beyond the table.
s32 tundro_set_vqpool_san_mac_generic(tundro_hw* hw, u32 pool);
// Takes the pool (TUNDRO_CLEAR_VQPOOL_ALL: every pool) off the entry; an entry left without pools is
// cleared, except entry 0 and the SAN MAC entry. -32 out of range, -5 for a pool beyond 63.
s32 tundro_clear_vqpool_generic(tundro_hw* hw, u32 index, u32 pool);
// The entry holding the address gets the pool; else the first entry without the valid bit, else the
// next unused one takes it. The entry's index, -10 when the table is full, -5 for a pool beyond 63.
s32 tundro_insert_mac_addr_generic(tundro_hw* hw, u8* addr, u32 pool);

// ---- station address and lists
// ----------------------------------------------------------------------------- Entry 0 gets `mac.addr` when
// that is a valid address (else `mac.addr` takes entry 0's); every other entry, the multicast table and the
// unicast table are emptied.
s32 tundro_init_rx_addrs_generic(tundro_hw* hw);
// Replaces the secondary unicast addresses (entries from 1 up) with the `count` addresses `next` gives;
// what does not fit is counted in `mac.overflow_promisc` and switches unicast promiscuous mode on. A list
// whose iterator gives no address before `count` is refused (-32) with nothing changed.
s32 tundro_update_uc_addr_list_generic(tundro_hw* hw, u8* list, u32 count, tundro_mc_addr_itr next);
// Sets the hash bits of the `count` addresses in the multicast table (emptied first with `clear`); a list
// that runs out before `count` is refused (-32) with nothing changed.
s32 tundro_update_mc_addr_list_generic(tundro_hw* hw, u8* list, u32 count, tundro_mc_addr_itr next,
                                       bool clear);
s32 tundro_enable_mc_generic(tundro_hw* hw);
s32 tundro_disable_mc_generic(tundro_hw* hw);
s32 tundro_init_uta_tables_generic(tundro_hw* hw);
// One secondary address into the next entry (or into the overflow count).
s32 tundro_add_uc_addr(tundro_hw* hw, u8* addr, u32 pool);
// The address's hash bit in the multicast shadow table.
void tundro_set_mta(tundro_hw* hw, u8* addr);
// The 12-bit hash of an address by `mac.mc_filter_type` (0 for a type beyond 3).
u32 tundro_mta_vector(tundro_hw* hw, u8* addr);

// ---- VLAN filters
// ------------------------------------------------------------------------------------------
s32 tundro_clear_vfta_generic(tundro_hw* hw);
// Turns the VLAN on or off for the pool in the filter table and its pool filter slot. -5 for a VLAN id
// beyond 4095 or a pool beyond 63; the slot's failure (-25 when none is free) unless `bypass_vlvf`.
s32 tundro_set_vfta_generic(tundro_hw* hw, u32 vlan, u32 pool, bool on, bool bypass_vlvf);
// The pool filter slot of the VLAN: `*vfta_delta` becomes 0 when the filter-table bit must stay set.
s32 tundro_set_vlvf_generic(tundro_hw* hw, u32 vlan, u32 pool, bool on, u32* vfta_delta, u32 vfta,
                            bool bypass_vlvf);
// The slot holding the VLAN, else the highest free one (never a free one with `bypass_vlvf`); -25.
s32 tundro_find_vlvf_slot(tundro_hw* hw, u32 vlan, bool bypass_vlvf);

// ---- anti-spoofing (nothing on the t101, nor for a function beyond the 64 pools)
// --------------------------------------------------------------------
void tundro_set_mac_anti_spoofing(tundro_hw* hw, bool enable, u32 vf);
void tundro_set_vlan_anti_spoofing(tundro_hw* hw, bool enable, u32 vf);

// ---- fillers
// ------------------------------------------------------------------------------------------------ The
// address and multicast slots every physical function has.
void tundro_init_rx_filter_ops_generic(tundro_hw* hw);
// The pool, VLAN, unicast-table and anti-spoofing slots of the t102 and t104 on; the insert count starts
// at 1 (entry 0 is the station address's).
void tundro_init_rx_filter_ops_gen2(tundro_hw* hw);
