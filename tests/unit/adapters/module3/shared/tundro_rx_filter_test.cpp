// The generic receive filters against the model's receive path: address entries and their pools, the
// secondary unicast list and its overflow into promiscuous mode, the multicast hash table, the VLAN
// filter table with its pool filter slots, and anti-spoofing.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "../tundro_fixture.h"
#include "module3/shared/tundro_api.h"
#include "module3/shared/tundro_regs.h"
#include "module3/shared/tundro_rx_filter.h"

namespace {

using tundrotest::TundroTest;
using Mac = std::array<u8, 6>;

// An address list as the callers hand it over: six address bytes and the pool, seven bytes a row.
std::vector<u8> RxFilterList(const std::vector<Mac>& addresses, u8 pool = 0) {
    std::vector<u8> list;
    for (const Mac& a : addresses) {
        list.insert(list.end(), a.begin(), a.end());
        list.push_back(pool);
    }
    return list;
}

u8* RxFilterNext(tundro_hw* hw, u8** list, u32* pool) {
    (void)hw;
    u8* address = *list;
    *pool = address[6];
    *list += 7;
    return address;
}

Mac RxFilterUnicast(u8 last) {
    return {0x02, 0x11, 0x22, 0x33, 0x44, last};
}

class TundroRxFilter : public TundroTest {
  protected:
    void Start(const std::string& chip = "t102") {
        Boot(chip);
        ASSERT_EQ(Open(), 0u);
        _HwaSetDebugMask(HWA_DEBUG_SHARED_CODE);
        (void)Messages();
    }
    u32 Peek(u32 offset) { return Model().registers().peek(offset); }
    void Poke(u32 offset, u32 value) { Model().registers().poke(offset, value); }
    bool Passes(Mac a) { return Model().acceptsAddress(a.data()); }
    int Entry(Mac a) { return Model().addressEntry(a.data()); }
    u64 Pools(Mac a) { return Model().addressPools(a.data()); }
    Mac Station() {
        Mac a{};
        EXPECT_EQ(tundro_get_mac_addr(Hw(), a.data()), 0);
        return a;
    }
};

TEST_F(TundroRxFilter, AddressEntriesInBothBanks) {
    Start();
    Mac a = RxFilterUnicast(0x16);
    Poke(TUNDRO_RAH(16), 0x00FC0000u); // bits 30:16 survive the address write
    ASSERT_EQ(tundro_set_rar(Hw(), 16, a.data(), 3, TUNDRO_RAH_AV), 0);
    EXPECT_EQ(TUNDRO_RAL(16), 0xA280u);
    EXPECT_EQ(Peek(0xA280), 0x33221102u);
    EXPECT_EQ(Peek(0xA284), 0x80FC1644u);
    EXPECT_EQ(Entry(a), 16);
    EXPECT_EQ(Pools(a), 1u << 3);
    EXPECT_TRUE(Passes(a));

    // One past the table: refused with its message, nothing written.
    const u32 entries = Hw()->mac.num_rar_entries;
    Poke(TUNDRO_RAL(entries - 1), 0x5A5A5A5Au);
    EXPECT_EQ(tundro_set_rar(Hw(), entries, a.data(), 0, TUNDRO_RAH_AV), TUNDRO_ERR_INVALID_ARGUMENT);
    EXPECT_TRUE(Contains(Messages(), "tundro_set_rar_generic: RAR index 128 is out of range."));
    EXPECT_EQ(Peek(TUNDRO_RAL(entries - 1)), 0x5A5A5A5Au);
    EXPECT_EQ(tundro_clear_rar(Hw(), entries), TUNDRO_ERR_INVALID_ARGUMENT);

    ASSERT_EQ(tundro_clear_rar(Hw(), 16), 0);
    EXPECT_EQ(Entry(a), -1);
    EXPECT_EQ(Peek(0xA284), 0x00FC0000u);
    EXPECT_EQ(Peek(TUNDRO_MPSAR_LO(16)), 0u);
    EXPECT_FALSE(Passes(a));
}

TEST_F(TundroRxFilter, InsertReusesEntriesAndKeepsPools) {
    Start();
    const Mac station = Station();
    const Mac a = RxFilterUnicast(1);
    const Mac b = RxFilterUnicast(2);
    Mac x = a;
    EXPECT_EQ(tundro_insert_mac_addr(Hw(), x.data(), 3), 1);
    EXPECT_EQ(tundro_insert_mac_addr(Hw(), x.data(), 40), 1) << "present: only the pool is added";
    EXPECT_EQ(Pools(a), (1ull << 3) | (1ull << 40));
    x = b;
    EXPECT_EQ(tundro_insert_mac_addr(Hw(), x.data(), 5), 2);
    EXPECT_EQ(Hw()->mac.rar_used_count, 3u);

    // The station address given to pool 2 leaves pool 0.
    ASSERT_EQ(tundro_set_vqpool(Hw(), 0, 0), 0);
    x = station;
    EXPECT_EQ(tundro_insert_mac_addr(Hw(), x.data(), 2), 0);
    EXPECT_EQ(Pools(station), 1ull << 2);

    // An entry without the valid bit is taken before a new one.
    ASSERT_EQ(tundro_clear_rar(Hw(), 1), 0);
    Mac c = RxFilterUnicast(3);
    EXPECT_EQ(tundro_insert_mac_addr(Hw(), c.data(), 7), 1);
    EXPECT_EQ(Entry(c), 1);
    EXPECT_EQ(Pools(c), 1ull << 7) << "the cleared entry's pools went with it";

    // A full table.
    Hw()->mac.num_rar_entries = 4;
    Mac d = RxFilterUnicast(4);
    EXPECT_EQ(tundro_insert_mac_addr(Hw(), d.data(), 0), 3);
    Mac e = RxFilterUnicast(5);
    EXPECT_EQ(tundro_insert_mac_addr(Hw(), e.data(), 0), TUNDRO_ERR_INVALID_MAC_ADDR);
    EXPECT_EQ(Entry(e), -1);
}

TEST_F(TundroRxFilter, ClearingTheLastPoolClearsTheEntryButNotTheStationOrSan) {
    Start();
    Hw()->mac.san_mac_rar_index = 100;
    const Mac station = Station();
    const Mac san = RxFilterUnicast(0x5A);
    const Mac other = RxFilterUnicast(0x0B);
    Mac x = san;
    ASSERT_EQ(tundro_set_rar(Hw(), 100, x.data(), 0, TUNDRO_RAH_AV), 0);
    ASSERT_EQ(tundro_set_vqpool_san_mac(Hw(), 33), 0);
    EXPECT_EQ(Pools(san), 1ull << 33) << "the SAN entry belongs to that pool alone";
    x = other;
    ASSERT_EQ(tundro_set_rar(Hw(), 9, x.data(), 4, TUNDRO_RAH_AV), 0);
    ASSERT_EQ(tundro_set_vqpool(Hw(), 9, 63), 0);

    ASSERT_EQ(tundro_clear_vqpool(Hw(), 9, 4), 0);
    EXPECT_EQ(Entry(other), 9) << "pool 63 still wants it";
    ASSERT_EQ(tundro_clear_vqpool(Hw(), 9, 63), 0);
    EXPECT_EQ(Entry(other), -1);
    EXPECT_EQ(Peek(TUNDRO_RAL(9)), 0u);

    ASSERT_EQ(tundro_clear_vqpool(Hw(), 100, 33), 0);
    EXPECT_EQ(Entry(san), 100);
    ASSERT_EQ(tundro_clear_vqpool(Hw(), 0, TUNDRO_CLEAR_VQPOOL_ALL), 0);
    EXPECT_EQ(Entry(station), 0);
    EXPECT_EQ(Pools(station), 0u);

    // A pool beyond the 64 is refused rather than shifted out of its word.
    EXPECT_EQ(tundro_set_vqpool(Hw(), 9, 64), TUNDRO_ERR_PARAM);
    EXPECT_EQ(tundro_set_vqpool_san_mac(Hw(), 64), TUNDRO_ERR_PARAM);
    EXPECT_EQ(tundro_clear_vqpool(Hw(), 100, 95), TUNDRO_ERR_PARAM);
    EXPECT_EQ(Peek(TUNDRO_MPSAR_LO(9)) | Peek(TUNDRO_MPSAR_HI(9)), 0u);
    EXPECT_EQ(tundro_set_vqpool(Hw(), 128, 0), TUNDRO_ERR_INVALID_ARGUMENT);
}

TEST_F(TundroRxFilter, StationAddressKeptOrOverridden) {
    Start();
    const Mac station = Station();
    Mac stale = RxFilterUnicast(0x77);
    Poke(TUNDRO_RAL(5), 0x12345678u);
    Poke(TUNDRO_RAH(5), TUNDRO_RAH_AV | 0x9ABC);
    Poke(TUNDRO_MTA(7), 0xFFu);
    Poke(TUNDRO_UTA(3), 0xFFu);
    Hw()->mac.mc_filter_type = 2;
    for (u8& b : Hw()->mac.addr) {
        b = 0;
    }
    ASSERT_EQ(tundro_init_rx_addrs(Hw()), 0);
    EXPECT_EQ(Mac(std::to_array(Hw()->mac.addr)), station) << "an invalid address takes entry 0's";
    std::vector<std::string> lines = Messages();
    EXPECT_TRUE(Contains(lines, "tundro_init_rx_addrs_generic:  Keeping Current RAR0 Addr =02 6E 2B"));
    EXPECT_TRUE(Contains(lines, "tundro_init_rx_addrs_generic: Clearing RAR[1-127]"));
    EXPECT_EQ(Peek(TUNDRO_RAH(5)), 0u);
    EXPECT_EQ(Peek(TUNDRO_MTA(7)), 0u);
    EXPECT_EQ(Peek(TUNDRO_UTA(3)), 0u);
    EXPECT_EQ(Peek(TUNDRO_MCSTCTRL), 2u);
    EXPECT_EQ(Hw()->mac.rar_highwater, 1u);

    for (u32 i = 0; i < 6; i++) {
        Hw()->mac.addr[i] = stale[i];
    }
    ASSERT_EQ(tundro_init_rx_addrs(Hw()), 0);
    EXPECT_TRUE(Contains(Messages(), "tundro_init_rx_addrs_generic: Overriding MAC Address in RAR[0]"));
    EXPECT_EQ(Entry(stale), 0);
    EXPECT_EQ(Pools(stale), 0u);
    EXPECT_FALSE(Passes(station));
}

TEST_F(TundroRxFilter, SecondaryAddressesOverflowIntoPromiscuousMode) {
    Start();
    Hw()->mac.num_rar_entries = 4;
    ASSERT_EQ(tundro_init_rx_addrs(Hw()), 0);
    const std::vector<Mac> five = {RxFilterUnicast(1), RxFilterUnicast(2), RxFilterUnicast(3),
                                   RxFilterUnicast(4), RxFilterUnicast(5)};
    std::vector<u8> list = RxFilterList(five, 6);
    (void)Messages();
    ASSERT_EQ(tundro_update_uc_addr_list(Hw(), list.data(), 5, RxFilterNext), 0);
    EXPECT_EQ(Hw()->mac.overflow_promisc, 2u);
    EXPECT_EQ(Entry(five[2]), 3);
    EXPECT_EQ(Pools(five[2]), 1ull << 6);
    EXPECT_NE(Peek(TUNDRO_FCTRL) & TUNDRO_FCTRL_UPE, 0u);
    EXPECT_TRUE(Passes(RxFilterUnicast(0x99))) << "promiscuous: any unicast passes";
    EXPECT_TRUE(
        Contains(Messages(), "tundro_update_uc_addr_list_generic:  Entering address overflow promisc mode"));

    const std::vector<Mac> two = {RxFilterUnicast(7), RxFilterUnicast(8)};
    list = RxFilterList(two);
    ASSERT_EQ(tundro_update_uc_addr_list(Hw(), list.data(), 2, RxFilterNext), 0);
    EXPECT_EQ(Peek(TUNDRO_FCTRL) & TUNDRO_FCTRL_UPE, 0u);
    EXPECT_TRUE(
        Contains(Messages(), "tundro_update_uc_addr_list_generic:  Leaving address overflow promisc mode"));
    EXPECT_TRUE(Passes(two[1]));
    EXPECT_FALSE(Passes(five[2])) << "the old list is gone";
    EXPECT_FALSE(Passes(RxFilterUnicast(0x99)));

    // Promiscuous mode the user set is not the list's to change.
    Hw()->mac.user_set_promisc = true;
    list = RxFilterList(five);
    ASSERT_EQ(tundro_update_uc_addr_list(Hw(), list.data(), 5, RxFilterNext), 0);
    EXPECT_EQ(Peek(TUNDRO_FCTRL) & TUNDRO_FCTRL_UPE, 0u);
}

TEST_F(TundroRxFilter, MulticastHashByFilterType) {
    Start();
    Mac mdns = {0x01, 0x00, 0x5E, 0x00, 0x00, 0xFB};
    struct Case {
        u32 type, vector;
    };
    for (const Case& c : {Case{0, 0xFB0}, Case{1, 0xF60}, Case{2, 0xEC0}, Case{3, 0xB00}}) {
        Hw()->mac.mc_filter_type = c.type;
        EXPECT_EQ(tundro_mta_vector(Hw(), mdns.data()), c.vector) << c.type;
    }
    Hw()->mac.mc_filter_type = 4;
    EXPECT_EQ(tundro_mta_vector(Hw(), mdns.data()), 0u);
    EXPECT_TRUE(Contains(Messages(), "tundro_mta_vector: MC filter type param set incorrectly"));

    // Each type's hash is the one the receive path looks up.
    const Mac group = {0x01, 0x00, 0x5E, 0x12, 0x34, 0x56};
    const Mac elsewhere = {0x01, 0x00, 0x5E, 0x12, 0x35, 0x57};
    for (u32 type = 0; type < 4; type++) {
        Hw()->mac.mc_filter_type = type;
        std::vector<u8> list = RxFilterList({mdns, group});
        ASSERT_EQ(tundro_update_mc_addr_list(Hw(), list.data(), 2, RxFilterNext, true), 0);
        EXPECT_EQ(Peek(TUNDRO_MCSTCTRL), type | TUNDRO_MCSTCTRL_MFE);
        EXPECT_TRUE(Passes(mdns)) << type;
        EXPECT_TRUE(Passes(group)) << type;
        EXPECT_FALSE(Passes(elsewhere)) << type;
    }
    Hw()->mac.mc_filter_type = 0;
    std::vector<u8> list = RxFilterList({mdns});
    ASSERT_EQ(tundro_update_mc_addr_list(Hw(), list.data(), 1, RxFilterNext, true), 0);
    EXPECT_EQ(Peek(TUNDRO_MTA(0x7D)), 1u << 16);
    EXPECT_FALSE(Passes(group)) << "cleared before the new list";
    list = RxFilterList({group});
    ASSERT_EQ(tundro_update_mc_addr_list(Hw(), list.data(), 1, RxFilterNext, false), 0);
    EXPECT_TRUE(Passes(mdns)) << "kept without clearing";

    ASSERT_EQ(tundro_disable_mc(Hw()), 0);
    EXPECT_FALSE(Passes(mdns));
    ASSERT_EQ(tundro_enable_mc(Hw()), 0);
    EXPECT_TRUE(Passes(mdns));
    // An empty list empties the table; the control register is left as it was.
    ASSERT_EQ(tundro_update_mc_addr_list(Hw(), list.data(), 0, RxFilterNext, true), 0);
    EXPECT_EQ(Peek(TUNDRO_MCSTCTRL), TUNDRO_MCSTCTRL_MFE);
    EXPECT_EQ(tundro_enable_mc(Hw()), 0);
    EXPECT_FALSE(Passes(mdns));
}

TEST_F(TundroRxFilter, VlanPoolSlotsShareAndFree) {
    Start();
    Poke(TUNDRO_VT_CTL, TUNDRO_VT_CTL_VT_ENABLE);
    ASSERT_EQ(tundro_set_vfta(Hw(), 100, 3, true, false), 0);
    ASSERT_EQ(tundro_set_vfta(Hw(), 100, 40, true, false), 0);
    EXPECT_TRUE(Model().acceptsVlan(100));
    EXPECT_EQ(Model().vlanPools(100), (1ull << 3) | (1ull << 40));
    EXPECT_EQ(Peek(TUNDRO_VLVF(63)), 100u | TUNDRO_VLVF_VIEN) << "the highest free slot";

    ASSERT_EQ(tundro_set_vfta(Hw(), 100, 3, false, false), 0);
    EXPECT_TRUE(Model().acceptsVlan(100)) << "pool 40 still wants it";
    EXPECT_EQ(Model().vlanPools(100), 1ull << 40);
    ASSERT_EQ(tundro_set_vfta(Hw(), 100, 40, false, false), 0);
    EXPECT_FALSE(Model().acceptsVlan(100));
    EXPECT_EQ(Peek(TUNDRO_VLVF(63)), 0u);
    EXPECT_EQ(Model().vlanPools(100), 0u);

    // VLAN 0 always uses slot 0; 4095 is the last bit of the table.
    ASSERT_EQ(tundro_set_vfta(Hw(), 0, 1, true, false), 0);
    EXPECT_EQ(Peek(TUNDRO_VLVF(0)), TUNDRO_VLVF_VIEN);
    ASSERT_EQ(tundro_set_vfta(Hw(), 4095, 0, true, false), 0);
    EXPECT_EQ(Peek(TUNDRO_VFTA(127)), 0x80000000u);
    EXPECT_EQ(tundro_set_vfta(Hw(), 4096, 0, true, false), TUNDRO_ERR_PARAM);
    EXPECT_EQ(tundro_set_vfta(Hw(), 5, 64, true, false), TUNDRO_ERR_PARAM);

    ASSERT_EQ(tundro_clear_vfta(Hw()), 0);
    EXPECT_FALSE(Model().acceptsVlan(4095));
    EXPECT_EQ(Peek(TUNDRO_VLVF(0)), 0u);
}

TEST_F(TundroRxFilter, FullPoolFilterAndNoVirtualisation) {
    Start();
    // Without virtualisation only the filter table changes.
    ASSERT_EQ(tundro_set_vfta(Hw(), 200, 9, true, false), 0);
    EXPECT_TRUE(Model().acceptsVlan(200));
    for (u32 slot = 0; slot < TUNDRO_VLVF_ENTRIES; slot++) {
        EXPECT_EQ(Peek(TUNDRO_VLVF(slot)), 0u) << slot;
    }

    Poke(TUNDRO_VT_CTL, TUNDRO_VT_CTL_VT_ENABLE);
    for (u32 slot = 1; slot < TUNDRO_VLVF_ENTRIES; slot++) {
        Poke(TUNDRO_VLVF(slot), (1000 + slot) | TUNDRO_VLVF_VIEN);
    }
    (void)Messages();
    EXPECT_EQ(tundro_set_vfta(Hw(), 300, 2, true, false), TUNDRO_ERR_NO_SPACE);
    EXPECT_FALSE(Model().acceptsVlan(300));
    EXPECT_TRUE(Contains(Messages(), "tundro_find_vlvf_slot: No space in VLVF."));

    // With the bypass the filter table still takes the VLAN, quietly.
    EXPECT_EQ(tundro_set_vfta(Hw(), 300, 2, true, true), 0);
    EXPECT_TRUE(Model().acceptsVlan(300));
    EXPECT_FALSE(Contains(Messages(), "No space in VLVF."));

    // A VLAN that has its slot is still found; a freed slot is taken again.
    ASSERT_EQ(tundro_set_vfta(Hw(), 1010, 5, true, false), 0);
    EXPECT_EQ(Model().vlanPools(1010), 1ull << 5);
    Poke(TUNDRO_VLVF(20), 0);
    ASSERT_EQ(tundro_set_vfta(Hw(), 301, 6, true, false), 0);
    EXPECT_EQ(Peek(TUNDRO_VLVF(20)), 301u | TUNDRO_VLVF_VIEN);
    // With the bypass a free slot is never taken.
    Poke(TUNDRO_VLVF(21), 0);
    EXPECT_EQ(tundro_find_vlvf_slot(Hw(), 302, true), TUNDRO_ERR_NO_SPACE);
}

TEST_F(TundroRxFilter, AntiSpoofingBitsPerFunction) {
    Start();
    tundro_set_mac_anti_spoofing(Hw(), true, 13);
    tundro_set_vlan_anti_spoofing(Hw(), true, 13);
    tundro_set_vlan_anti_spoofing(Hw(), true, 8);
    EXPECT_EQ(Peek(TUNDRO_ETH_ANTISPOOF(1)), (1u << 5) | (1u << 13) | (1u << 8));
    tundro_set_vlan_anti_spoofing(Hw(), false, 13);
    EXPECT_EQ(Peek(TUNDRO_ETH_ANTISPOOF(1)), (1u << 5) | (1u << 8));

    Start("t101");
    tundro_set_mac_anti_spoofing(Hw(), true, 13);
    EXPECT_EQ(Peek(TUNDRO_ETH_ANTISPOOF(1)), 0u) << "the t101 has none";
}

// An iterator that gives out after two addresses.
u8* RxFilterTwoOnly(tundro_hw* hw, u8** list, u32* pool) {
    (void)hw;
    u8* address = *list;
    if (address[6] == 0xFF) {
        return NULL;
    }
    *pool = address[6];
    *list += 7;
    return address;
}

TEST_F(TundroRxFilter, CallersIndexesPoolsAndListsRefusedWithNothingChanged) {
    Start();
    // A pool no entry can hold: neither the address nor its entry is written or taken.
    Mac a = RxFilterUnicast(0x21);
    EXPECT_EQ(tundro_set_rar(Hw(), 9, a.data(), 64, TUNDRO_RAH_AV), TUNDRO_ERR_PARAM);
    EXPECT_EQ(Peek(TUNDRO_RAH(9)), 0u);
    EXPECT_EQ(tundro_insert_mac_addr(Hw(), a.data(), 70), TUNDRO_ERR_PARAM);
    EXPECT_EQ(Entry(a), -1);
    EXPECT_EQ(Hw()->mac.rar_used_count, 1u);
    EXPECT_EQ(tundro_set_rar(Hw(), 9, NULL, 0, TUNDRO_RAH_AV), TUNDRO_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(tundro_insert_mac_addr(Hw(), NULL, 0), TUNDRO_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(tundro_add_uc_addr(Hw(), NULL, 0), TUNDRO_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(tundro_mta_vector(Hw(), NULL), 0u);
    const u32 inUse = Hw()->mac.mta_in_use;
    tundro_set_mta(Hw(), NULL);
    EXPECT_EQ(Hw()->mac.mta_in_use, inUse);

    // A SAN MAC entry beyond the table names no register.
    Hw()->mac.san_mac_rar_index = u8(Hw()->mac.num_rar_entries);
    EXPECT_EQ(tundro_set_vqpool_san_mac(Hw(), 1), TUNDRO_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(Peek(TUNDRO_MPSAR_LO(Hw()->mac.num_rar_entries)), 0u);

    // Lists that run out before their count change neither the entries, the table nor the records.
    std::vector<Mac> three = {RxFilterUnicast(1), RxFilterUnicast(2), RxFilterUnicast(3)};
    std::vector<u8> list = RxFilterList(three, 4);
    ASSERT_EQ(tundro_update_uc_addr_list(Hw(), list.data(), 3, RxFilterNext), 0);
    list[2 * 7 + 6] = 0xFF;
    const std::vector<Mac> groups = {{0x01, 0x00, 0x5E, 0, 0, 1}, {0x01, 0x00, 0x5E, 0, 0, 2}};
    std::vector<u8> mc = RxFilterList(groups, 0);
    ASSERT_EQ(tundro_update_mc_addr_list(Hw(), mc.data(), 2, RxFilterNext, true), 0);
    mc.insert(mc.end(), {0, 0, 0, 0, 0, 0, 0xFF});
    EXPECT_EQ(tundro_update_uc_addr_list(Hw(), list.data(), 3, RxFilterTwoOnly), TUNDRO_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(tundro_update_mc_addr_list(Hw(), mc.data(), 3, RxFilterTwoOnly, true), TUNDRO_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(Entry(three[2]), 3);
    EXPECT_EQ(Hw()->mac.rar_highwater, 4u);
    EXPECT_TRUE(Passes(groups[1]));
    EXPECT_EQ(Hw()->mac.mc_addr_count, 2u);
    EXPECT_EQ(Hw()->mac.mta_in_use, 2u);

    // Table sizes beyond the hardware's tables stop at their last word: the address entries lie right
    // behind both the multicast and the VLAN table.
    const Mac station = Station();
    Mac b = RxFilterUnicast(0x16);
    ASSERT_EQ(tundro_set_rar(Hw(), 16, b.data(), 0, TUNDRO_RAH_AV), 0);
    Hw()->mac.vlan_table_size = 200;
    Hw()->mac.mcast_table_size = 200;
    ASSERT_EQ(tundro_clear_vfta(Hw()), 0);
    EXPECT_EQ(Entry(b), 16);
    ASSERT_EQ(tundro_init_rx_addrs(Hw()), 0);
    EXPECT_EQ(Entry(station), 0);

    // A function beyond the 64 pools: no register written.
    Poke(TUNDRO_ETH_ANTISPOOF(8), 0x5Au);
    tundro_set_mac_anti_spoofing(Hw(), true, 64);
    tundro_set_vlan_anti_spoofing(Hw(), false, 71);
    EXPECT_EQ(Peek(TUNDRO_ETH_ANTISPOOF(8)), 0x5Au);
}

TEST_F(TundroRxFilter, LaterGenerationsCarryTheFilters) {
    for (const char* chip : {"t104", "t105", "t106_a"}) {
        SCOPED_TRACE(chip);
        Start(chip);
        Mac a = RxFilterUnicast(0x42);
        const s32 entry = tundro_insert_mac_addr(Hw(), a.data(), 12);
        ASSERT_GT(entry, 0);
        EXPECT_EQ(Pools(a), 1ull << 12);
        Poke(TUNDRO_VT_CTL, TUNDRO_VT_CTL_VT_ENABLE);
        ASSERT_EQ(tundro_set_vfta(Hw(), 7, 12, true, false), 0);
        EXPECT_EQ(Model().vlanPools(7), 1ull << 12);
    }
}

} // namespace
