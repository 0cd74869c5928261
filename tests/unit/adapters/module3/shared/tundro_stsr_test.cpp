// Streamsort flow filters against the xgbe model's Streamsort tables: the two hashes, the input mask's
// validation and registers, adding, querying and erasing perfect filters, signature filters, the
// re-initialisation and the drop queue.
#include <gtest/gtest.h>

#include <cstring>

#include "../tundro_fixture.h"
#include "module3/shared/tundro_regs.h"
#include "module3/shared/tundro_stsr.h"

namespace {

using tundrotest::TundroTest;

class TundroStsr : public TundroTest {
  protected:
    void OpenChip(const std::string& chip = "t102", const std::string& keys = "") {
        Boot(chip, keys);
        ASSERT_EQ(Open(), 0u);
        _HwaSetDebugMask(HWA_DEBUG_SHARED_CODE);
        (void)Messages();
    }
    u32 Reg(u32 offset) const { return Model().registerValue(offset); }
    void Poke(u32 offset, u32 value) const { Model().registers().poke(offset, value); }

    // A TCP/IPv4-like flow: addresses 192.168.1.2 and 10.0.0.1, ports 0x1234 and 80 (network order).
    static tundro_stsr_flow_input Flow() {
        tundro_stsr_flow_input f{};
        f.flow_type = 1;
        const u8 a[4] = {0xC0, 0xA8, 0x01, 0x02};
        const u8 b[4] = {0x0A, 0x00, 0x00, 0x01};
        std::memcpy(&f.addr_a[0], a, 4);
        std::memcpy(&f.addr_b[0], b, 4);
        const u8 ports[4] = {0x12, 0x34, 0x00, 0x50};
        std::memcpy(&f.port_a, ports, 4);
        return f;
    }
    // Everything compared but pool, VLAN and the hash.
    static tundro_stsr_flow_input FullMask() {
        tundro_stsr_flow_input m;
        std::memset(&m, 0xFF, sizeof(m));
        m.vm_pool = 0;
        m.vlan_id = 0;
        m.bkt_hash = 0;
        return m;
    }
};

TEST_F(TundroStsr, HashVectors) {
    EXPECT_EQ(tundro_stsr_compute_signature_hash_t102(1, 0), 0x0965296Bu);
    EXPECT_EQ(tundro_stsr_compute_signature_hash_t102(0, 0), 0u);

    tundro_stsr_flow_input zero{};
    tundro_stsr_flow_input mask = FullMask();
    EXPECT_EQ(tundro_stsr_compute_perfect_hash_t102(&zero, &mask), 0);

    tundro_stsr_flow_input flow = Flow();
    mask.flow_type = 7;
    EXPECT_EQ(tundro_stsr_compute_perfect_hash_t102(&flow, &mask), 0x23F);
    EXPECT_EQ(flow.bkt_hash, 0x23F);
    // Fields the mask leaves out do not change the hash, and the input comes back masked.
    tundro_stsr_flow_input other = Flow();
    other.vm_pool = 5;
    other.vlan_id = 0x3412;
    other.flow_type = 0x11;
    EXPECT_EQ(tundro_stsr_compute_perfect_hash_t102(&other, &mask), 0x23F);
    EXPECT_EQ(other.vm_pool, 0);
    EXPECT_EQ(other.vlan_id, 0);
    EXPECT_EQ(other.flow_type, 1);
    // A compared byte does.
    tundro_stsr_flow_input changed = Flow();
    reinterpret_cast<u8*>(&changed)[30] = 0x77;
    changed.vm_pool = 5;
    EXPECT_EQ(tundro_stsr_compute_perfect_hash_t102(&changed, &mask), 0x1529);
}

TEST_F(TundroStsr, InputMaskValidation) {
    OpenChip();
    struct Case {
        const char* what;
        void (*edit)(tundro_stsr_flow_input&);
        s32 status;
        u32 bits; // 0xEE70 after a success
        const char* message;
    } const cases[] = {
        {"full", [](tundro_stsr_flow_input&) {}, 0, 0x20 | 0x04 | 0x03 | 0x00, nullptr},
        {"pool 0x7F", [](tundro_stsr_flow_input& m) { m.vm_pool = 0xFF; }, 0, 0x20 | 0x03, nullptr},
        {"pool 0x10", [](tundro_stsr_flow_input& m) { m.vm_pool = 0x10; }, TUNDRO_ERR_CONFIG, 0,
         " Error on vm pool mask"},
        {"kind 0, no ports",
         [](tundro_stsr_flow_input& m) {
             m.flow_type = 4;
             m.port_a = m.port_b = 0;
         },
         0, 0x24 | 0x08 | 0x03, nullptr},
        {"kind 0 with ports", [](tundro_stsr_flow_input& m) { m.flow_type = 4; }, TUNDRO_ERR_CONFIG, 0,
         " Error on src/dst port mask"},
        {"kind 1", [](tundro_stsr_flow_input& m) { m.flow_type = 1; }, TUNDRO_ERR_CONFIG, 0,
         " Error on flow type mask"},
        {"VLAN id", [](tundro_stsr_flow_input& m) { m.vlan_id = 0xFF0F; }, 0, 0x24 | 0x02, nullptr},
        {"VLAN priority", [](tundro_stsr_flow_input& m) { m.vlan_id = 0x00E0; }, 0, 0x24 | 0x01, nullptr},
        {"VLAN all, bit 12 ignored", [](tundro_stsr_flow_input& m) { m.vlan_id = 0xFFFF; }, 0, 0x24, nullptr},
        {"VLAN 0x1FFF", [](tundro_stsr_flow_input& m) { m.vlan_id = 0x1FFF; }, TUNDRO_ERR_CONFIG, 0,
         " Error on VLAN mask"},
        {"flex none", [](tundro_stsr_flow_input& m) { m.flex_bytes = 0; }, 0, 0x24 | 0x03 | 0x10, nullptr},
        {"flex 0x00FF", [](tundro_stsr_flow_input& m) { m.flex_bytes = 0x00FF; }, TUNDRO_ERR_CONFIG, 0,
         " Error on flexible byte mask"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tundro_stsr_flow_input mask = FullMask();
        mask.flow_type = 7;
        c.edit(mask);
        Poke(TUNDRO_STSRM, 0xDEAD);
        Poke(TUNDRO_STSRPORTMASK, 0xDEAD);
        EXPECT_EQ(tundro_stsr_set_input_mask_t102(Hw(), &mask, false), c.status);
        if (c.status != 0) {
            EXPECT_EQ(Reg(TUNDRO_STSRM), 0xDEADu) << "nothing written";
            EXPECT_EQ(Reg(TUNDRO_STSRPORTMASK), 0xDEADu);
            EXPECT_TRUE(Contains(Messages(), std::string("tundro_stsr_set_input_mask_t102: ") + c.message));
        } else {
            EXPECT_EQ(Reg(TUNDRO_STSRM), c.bits);
        }
    }
}

TEST_F(TundroStsr, InputMaskRegisters) {
    OpenChip("t105");
    tundro_stsr_flow_input mask = FullMask();
    mask.flow_type = 7;
    mask.addr_a[0] = 0x00FFFFFFu;
    mask.addr_b[0] = 0xFFFF0000u;
    const u8 ports[4] = {0x80, 0x01, 0xFF, 0x00}; // port A 0x8001, port B 0xFF00 in network order
    std::memcpy(&mask.port_a, ports, 4);
    ASSERT_EQ(tundro_stsr_set_input_mask_t102(Hw(), &mask, false), 0);
    // Each port's bits reversed in its half: 0x8001 stays, 0xFF00 becomes 0x00FF.
    EXPECT_EQ(Reg(TUNDRO_STSRPORTMASK), ~0x00FF8001u);
    EXPECT_EQ(Reg(TUNDRO_STSRPORTMASK2), ~0x00FF8001u);
    EXPECT_EQ(Reg(TUNDRO_STSRPORTMASK3), ~0x00FF8001u) << "the fourth generation's third port mask";
    EXPECT_EQ(Reg(TUNDRO_STSRADDRAMASK), 0xFF000000u);
    EXPECT_EQ(Reg(TUNDRO_STSRADDRBMASK), 0x0000FFFFu);
    EXPECT_EQ(Reg(TUNDRO_STSRADDRMASK2), ~(0xFFFFu << 16 | 0x0000u));

    // Tunnel mode: the tunnel-field word and all the address and port masks open.
    struct Case {
        u8 mac;
        u32 tni;
        u16 type;
        s32 status;
        u32 word;
    } const tunnel[] = {
        {0, 0, 0, 0, 0xFFFF07FFu | 0xF000u | 0x800u}, {0xFF, 0xFFFFFFFFu, 0xFFFF, 0, 0xFFFF040Fu},
        {0, 0x00FFFFFFu, 0xFFFF, 0, 0xFFFF17FFu},     {0x0F, 0, 0, TUNDRO_ERR_CONFIG, 0},
        {0, 0xFFu, 0, TUNDRO_ERR_CONFIG, 0},          {0, 0, 0x00FF, TUNDRO_ERR_CONFIG, 0},
    };
    for (const Case& c : tunnel) {
        mask.inner_mac[0] = c.mac;
        mask.tni_vni = c.tni;
        mask.tunnel_type = c.type;
        Poke(TUNDRO_STSRADDRMASK2, 0xDEAD);
        EXPECT_EQ(tundro_stsr_set_input_mask_t102(Hw(), &mask, true), c.status);
        EXPECT_EQ(Reg(TUNDRO_STSRADDRMASK2), c.status == 0 ? c.word : 0xDEADu);
        if (c.status == 0) {
            EXPECT_EQ(Reg(TUNDRO_STSRM), 0x24u | 0x03u | 0x40u);
            EXPECT_EQ(Reg(TUNDRO_STSRPORTMASK3), 0xFFFFFFFFu);
            EXPECT_EQ(Reg(TUNDRO_STSRADDRAMASK), 0xFFFFFFFFu);
        }
    }
}

TEST_F(TundroStsr, PerfectFiltersAreAddedQueriedAndErased) {
    OpenChip();
    ASSERT_EQ(tundro_init_stsr_perfect_t102(Hw(), 3, false), 0);
    EXPECT_EQ(Reg(TUNDRO_STSRCTRL), 0x4A067F33u | TUNDRO_STSRCTRL_INIT_DONE);
    EXPECT_EQ(Reg(TUNDRO_STSRHKEY), 0x3DAD14E2u);
    EXPECT_EQ(Reg(TUNDRO_STSRSKEY), 0x174D3614u);

    tundro_stsr_flow_input flow = Flow();
    flow.vm_pool = 3;
    flow.flow_type = 0x11; // kind 1 with flag bit 4
    tundro_stsr_flow_input mask = FullMask();
    ASSERT_EQ(tundro_stsr_add_perfect_filter_t102(Hw(), &flow, &mask, 9, 40, false), 0);
    EXPECT_EQ(mask.flow_type, 7);
    const u32 key = 9u << 16 | flow.bkt_hash;
    ASSERT_EQ(Model().stsrEntries().count(key), 1u);
    const auto& entry = Model().stsrEntries().at(key);
    // The command carries the flow's own type with its flag bit, and its pool, though the mask compares
    // neither; the caller's flow keeps them.
    EXPECT_EQ(entry.command, 0x8809u | 0x800000u | 1u << 5 | 40u << 16 | 3u << 24);
    EXPECT_EQ(flow.vm_pool, 3);
    EXPECT_EQ(flow.flow_type, 0x11);
    EXPECT_EQ(entry.addrA, 0x0201A8C0u);
    EXPECT_EQ(entry.addrB, 0x0100000Au);
    EXPECT_EQ(entry.ports, 0x0050u << 16 | 0x1234u);

    // Queue 127 sets command bit 9.
    tundro_stsr_flow_input drop = Flow();
    ASSERT_EQ(tundro_stsr_add_perfect_filter_t102(Hw(), &drop, &mask, 10, 127, false), 0);
    EXPECT_EQ(Model().stsrEntries().at(10u << 16 | drop.bkt_hash).command & 0xFFFFu, 0x8A09u | 1u << 5);

    ASSERT_EQ(tundro_stsr_erase_perfect_filter_t102(Hw(), &flow, 9), 0);
    EXPECT_EQ(Model().stsrEntries().count(key), 0u);
    EXPECT_EQ(Reg(TUNDRO_STSRCMD) & 3u, 0u);
    // Erasing what is not there only queries.
    ASSERT_EQ(tundro_stsr_erase_perfect_filter_t102(Hw(), &flow, 9), 0);
    EXPECT_EQ(Reg(TUNDRO_STSRCMD), TUNDRO_STSRCMD_QUERY_FLOW & ~3u) << "the query's answer: no entry";
    EXPECT_EQ(Model().stsrEntries().size(), 1u);
}

TEST_F(TundroStsr, PerfectFlowChecksComeFirst) {
    OpenChip();
    struct Case {
        u8 type;
        bool ports;
        s32 status;
        u8 maskType;
    } const cases[] = {
        {0, true, TUNDRO_ERR_CONFIG, 4},
        {20, true, TUNDRO_ERR_CONFIG, 4},
        {3, true, TUNDRO_ERR_CONFIG, 0xFF},
        {23, true, TUNDRO_ERR_CONFIG, 0xFF},
        {9, false, TUNDRO_ERR_CONFIG, 0xFF},
        {24, false, TUNDRO_ERR_CONFIG, 0xFF},
        {16, false, 0, 4},
        {19, false, 0, 7},
        {22, true, 0, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.type));
        tundro_stsr_flow_input flow = Flow();
        flow.flow_type = c.type;
        if (!c.ports)
            flow.port_a = flow.port_b = 0;
        tundro_stsr_flow_input mask = FullMask();
        if (!c.ports)
            mask.port_a = mask.port_b = 0;
        Poke(TUNDRO_STSRM, 0xDEAD);
        EXPECT_EQ(tundro_stsr_add_perfect_filter_t102(Hw(), &flow, &mask, 1, 2, false), c.status);
        EXPECT_EQ(mask.flow_type, c.maskType);
        if (c.status != 0) {
            EXPECT_EQ(Reg(TUNDRO_STSRM), 0xDEADu);
        }
    }
    EXPECT_EQ(Model().stsrEntries().size(), 3u);
}

TEST_F(TundroStsr, SignatureFilters) {
    OpenChip();
    ASSERT_EQ(tundro_init_stsr_signature_t102(Hw(), 2), 0);
    EXPECT_EQ(Reg(TUNDRO_STSRCTRL), 0x4A060002u | TUNDRO_STSRCTRL_INIT_DONE);
    EXPECT_EQ(Reg(TUNDRO_STSRM), 7u);
    for (const u32 kind : {0u, 4u, 8u}) {
        tundro_stsr_add_signature_filter_t102(Hw(), kind << 8, 0x1234, 5);
        EXPECT_TRUE(Model().stsrEntries().empty()) << kind;
    }
    EXPECT_TRUE(Contains(Messages(), "tundro_stsr_add_signature_filter_t102:  Error on flow type input"));
    // The pool and VLAN bytes of the input dword stay out of the hash.
    tundro_stsr_add_signature_filter_t102(Hw(), 0xABCD1205u, 0x1234, 5);
    const u32 hash = tundro_stsr_compute_signature_hash_t102(0x1200, 0x1234);
    ASSERT_EQ(Model().stsrEntries().count(hash), 1u);
    EXPECT_EQ(Model().stsrEntries().at(hash).command, 0x8809u | 2u << 5 | 5u << 16 | 0x800000u);
    EXPECT_TRUE(Contains(Messages(), "Tx Queue=5 hash="));
}

TEST_F(TundroStsr, ReinitialisationAndDropQueue) {
    OpenChip();
    ASSERT_EQ(tundro_init_stsr_perfect_t102(Hw(), 3, true), 0);
    EXPECT_EQ(Reg(TUNDRO_STSRCTRL) & TUNDRO_STSRCTRL_TUNNEL, TUNDRO_STSRCTRL_TUNNEL);
    tundro_stsr_flow_input flow = Flow();
    tundro_stsr_flow_input mask = FullMask();
    mask.inner_mac[0] = 0;
    mask.tni_vni = 0;
    mask.tunnel_type = 0xFFFF;
    flow.tunnel_type = 0x0008;
    ASSERT_EQ(tundro_stsr_add_perfect_filter_t102(Hw(), &flow, &mask, 1, 2, true), 0);
    EXPECT_EQ(Reg(TUNDRO_STSRTUNNEL), TUNDRO_STSRTUNNEL_TYPE_SET);
    ASSERT_EQ(Model().stsrEntries().size(), 1u);

    const u32 control = Reg(TUNDRO_STSRCTRL);
    ASSERT_EQ(tundro_reinit_stsr_tables_t102(Hw()), 0);
    EXPECT_TRUE(Model().stsrEntries().empty());
    EXPECT_EQ(Reg(TUNDRO_STSRCTRL), control) << "mode and size kept";

    tundro_set_stsr_drop_queue_t102(Hw(), 0x55);
    EXPECT_EQ(Reg(TUNDRO_STSRCTRL), (control & ~0x7F00u) | 0x5500u);
    OpenChip("t106_x");
    tundro_set_stsr_drop_queue_t102(Hw(), 1);
    EXPECT_EQ(Reg(TUNDRO_STSRCTRL), 0x8100u | TUNDRO_STSRCTRL_INIT_DONE) << "bit 15 on the fourth generation";
}

TEST_F(TundroStsr, QueuesAndSizeCodesBeyondTheirFieldsAreRefused) {
    OpenChip();
    ASSERT_EQ(tundro_init_stsr_perfect_t102(Hw(), 1, false), 0);
    const u32 control = Reg(TUNDRO_STSRCTRL);
    // Queue 128 would set the flow-flag bit above the command's queue field, or bit 15 of the control.
    tundro_stsr_add_signature_filter_t102(Hw(), 1u << 8, 0x1234, 128);
    EXPECT_TRUE(Model().stsrEntries().empty());
    tundro_stsr_flow_input flow = Flow();
    tundro_stsr_flow_input mask = FullMask();
    Poke(TUNDRO_STSRM, 0xDEAD);
    EXPECT_EQ(tundro_stsr_add_perfect_filter_t102(Hw(), &flow, &mask, 1, 200, false), TUNDRO_ERR_CONFIG);
    EXPECT_EQ(tundro_stsr_write_perfect_filter_t102(Hw(), &flow, 1, 128, false), TUNDRO_ERR_CONFIG);
    EXPECT_EQ(Reg(TUNDRO_STSRM), 0xDEADu) << "the shared mask is kept";
    EXPECT_TRUE(Model().stsrEntries().empty());
    tundro_set_stsr_drop_queue_t102(Hw(), 0x80);
    EXPECT_EQ(Reg(TUNDRO_STSRCTRL), control);
    EXPECT_TRUE(Contains(Messages(), "tundro_set_stsr_drop_queue_t102:  Error on queue input"));

    // Size code 4 would reach the initialisation-done bit.
    EXPECT_EQ(tundro_init_stsr_signature_t102(Hw(), 4), TUNDRO_ERR_CONFIG);
    EXPECT_EQ(tundro_init_stsr_perfect_t102(Hw(), 40, false), TUNDRO_ERR_CONFIG);
    EXPECT_EQ(Reg(TUNDRO_STSRCTRL), control);
    EXPECT_TRUE(Contains(Messages(), "tundro_init_stsr_perfect_t102:  Error on table size code"));

    // The last queue is the drop queue and still fits.
    ASSERT_EQ(tundro_stsr_add_perfect_filter_t102(Hw(), &flow, &mask, 1, TUNDRO_STSR_DROP_QUEUE, false), 0);
    ASSERT_EQ(Model().stsrEntries().size(), 1u);
    EXPECT_EQ(Model().stsrEntries().begin()->second.command & 0xFFFFFF00u, 0x007F8A00u);
}

TEST_F(TundroStsr, CommandsThatNeverFinish) {
    OpenChip("t102", "stsr_cmd_stuck = true\n");
    tundro_stsr_flow_input flow = Flow();
    tundro_stsr_flow_input mask = FullMask();
    EXPECT_EQ(tundro_stsr_add_perfect_filter_t102(Hw(), &flow, &mask, 1, 2, false), TUNDRO_ERR_BUSY);
    EXPECT_TRUE(Contains(Messages(), "Streamsort command did not complete!"));
    EXPECT_EQ(tundro_reinit_stsr_tables_t102(Hw()), TUNDRO_ERR_BUSY);
    EXPECT_TRUE(Contains(Messages(), "Streamsort previous command did not complete, aborting table "
                                     "re-initialization."));

    OpenChip("t102", "stsr_init_stuck = true\n");
    EXPECT_EQ(tundro_reinit_stsr_tables_t102(Hw()), TUNDRO_ERR_STSR_REINIT_FAILED);
    EXPECT_TRUE(Contains(Messages(), "Streamsort Signature poll time exceeded!"));
    EXPECT_EQ(tundro_init_stsr_signature_t102(Hw(), 0), 0);
    EXPECT_TRUE(Contains(Messages(), "tundro_stsr_enable_t102: Streamsort poll time exceeded!"));
}

} // namespace
