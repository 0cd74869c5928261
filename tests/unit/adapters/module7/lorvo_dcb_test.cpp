// DCB and the LLDP agent on the 100-gigabit controllers: LLDP MIBs parsed within their buffer and TLV
// bounds, the CEE operational record converted, the local MIB built, the DCB configuration read from and
// written to the simulated firmware, the start-up by DCBX state, and the TC nodes from the port ETS view.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hwaprim.h"
#include "lorvo/lorvo.h"
#include "lorvo_sched_fixture.h"
#include "module7/shared/lorvo_cmd.h"
#include "module7/shared/lorvo_common.h"
#include "module7/shared/lorvo_controlq.h"
#include "module7/shared/lorvo_dcb.h"
#include "module7/shared/lorvo_sched.h"
#include "module7/shared/lorvo_status.h"

namespace lorvotest {
namespace {

using Bytes = std::vector<u8>;

constexpr u16 kOpStop = LORVO_AQC_OPC_LLDP_STOP;
constexpr u16 kOpMib = LORVO_AQC_OPC_LLDP_GET_MIB;
constexpr u16 kOpEvents = LORVO_AQC_OPC_LLDP_MIB_CHG_EVENT;
constexpr u16 kOpCee = LORVO_AQC_OPC_GET_CEE_DCB_CFG;
constexpr u16 kOpSetMib = LORVO_AQC_OPC_LLDP_SET_LOCAL_MIB;

// A TLV: the 16-bit header (type, 9-bit length), then the value.
Bytes Tlv(u8 type, const Bytes& value, u16 claimed = 0xFFFF) {
    const u16 len = claimed != 0xFFFF ? claimed : static_cast<u16>(value.size());
    Bytes t = {static_cast<u8>(type << 1 | len >> 8), static_cast<u8>(len)};
    t.insert(t.end(), value.begin(), value.end());
    return t;
}
Bytes Org(u32 oui, u8 subtype, const Bytes& info) {
    Bytes v = {static_cast<u8>(oui >> 16), static_cast<u8>(oui >> 8), static_cast<u8>(oui), subtype};
    v.insert(v.end(), info.begin(), info.end());
    return Tlv(127, v);
}
Bytes Ieee(u8 subtype, const Bytes& info) {
    return Org(0x0080C2, subtype, info);
}
Bytes AppTlv(u32 entries) {
    Bytes info = {0};
    for (u32 i = 0; i < entries; i++) {
        info.insert(info.end(),
                    {static_cast<u8>((i % 8) << 5 | 1), static_cast<u8>(0x89), static_cast<u8>(i)});
    }
    return Ieee(12, info);
}
// A whole 1500-byte MIB as the firmware returns it: a 14-byte header, then the TLVs, zeros after.
Bytes Mib(const std::vector<Bytes>& tlvs) {
    Bytes mib(LORVO_LLDP_MIB_HEADER, 0xEE);
    for (const Bytes& t : tlvs) {
        mib.insert(mib.end(), t.begin(), t.end());
    }
    mib.resize(LORVO_LLDPDU_SIZE, 0);
    return mib;
}
// TLVs of another type taking `bytes` bytes in all (at least 2).
Bytes Filler(u32 bytes) {
    Bytes out;
    while (bytes > 0) {
        const u32 take = bytes > 400 && bytes - 400 >= 2 ? 400 : bytes;
        const Bytes t = Tlv(8, Bytes(take - 2, 0x55));
        out.insert(out.end(), t.begin(), t.end());
        bytes -= take;
    }
    return out;
}

lorvo_dcbx_config Parse(const Bytes& mib) {
    lorvo_dcbx_config cfg{};
    EXPECT_EQ(lorvo_lldp_mib_to_dcb(mib.data(), &cfg), LORVO_SUCCESS);
    return cfg;
}

TEST(LorvoLldpMib, TheWalkEndsAtTheTlvThatCrossesTheBuffer) {
    const Bytes pfc = Ieee(11, {0x84, 0x0F});
    const Bytes apps = AppTlv(3); // 2 + 14 bytes
    const u32 room = LORVO_LLDPDU_SIZE - LORVO_LLDP_MIB_HEADER - static_cast<u32>(pfc.size());
    struct Row {
        const char* what;
        Bytes mib;
        u32 numapps;
    };
    const Row rows[] = {
        {"the applications end at the buffer's end", Mib({pfc, Filler(room - 16), apps}), 3},
        {"the applications cross it by one byte", Mib({pfc, Filler(room - 15), apps}), 0},
        {"an End TLV before them", Mib({pfc, Tlv(0, {}), apps}), 0},
        // A header in the last two bytes that claims more than is left.
        {"a last header claims 300 bytes", Mib({pfc, Filler(room - 2), Tlv(127, {}, 300)}), 0},
    };
    for (const Row& row : rows) {
        ASSERT_EQ(row.mib.size(), LORVO_LLDPDU_SIZE) << row.what;
        // A copy exactly as long as the buffer, so that any read past it is caught.
        const lorvo_dcbx_config cfg = Parse(Bytes(row.mib));
        EXPECT_EQ(cfg.pfc.pfcena, 0x0F) << row.what;
        EXPECT_EQ(cfg.numapps, row.numapps) << row.what;
    }
    EXPECT_EQ(lorvo_lldp_mib_to_dcb(nullptr, nullptr), LORVO_ERR_PARAM);
}

TEST(LorvoLldpMib, IeeeTlvsFillTheRecord) {
    Bytes ets = {0xC3, 0x01, 0x23, 0x45, 0x6F, 10, 20, 30, 40, 0, 0, 0, 0, 2, 2, 2, 0, 0, 0, 0, 0};
    Bytes rec = ets;
    rec[0] = 0;
    rec[5] = 99;
    const lorvo_dcbx_config cfg = Parse(Mib({
        Ieee(9, ets), Ieee(10, rec), Ieee(11, {0xC5, 0x21}), AppTlv(40),
        Org(0x123456, 9, Bytes(21, 0x77)), // another organisation
        Ieee(13, Bytes(21, 0x77)),         // another subtype
    }));
    EXPECT_EQ(cfg.etscfg.willing, 1);
    EXPECT_EQ(cfg.etscfg.cbs, 1);
    EXPECT_EQ(cfg.etscfg.maxtcs, 3);
    const u8 table[] = {0, 1, 2, 3, 4, 5, 6, 7}; // 0xF masked to 3 bits
    EXPECT_EQ(0, std::memcmp(cfg.etscfg.prio_table, table, sizeof(table)));
    EXPECT_EQ(cfg.etscfg.tcbwtable[3], 40);
    EXPECT_EQ(cfg.etscfg.tsatable[2], 2);
    EXPECT_EQ(cfg.etsrec.tcbwtable[0], 99);
    EXPECT_EQ(cfg.etsrec.willing, 0);
    EXPECT_EQ(cfg.pfc.willing, 1);
    EXPECT_EQ(cfg.pfc.mbc, 1);
    EXPECT_EQ(cfg.pfc.pfccap, 5);
    EXPECT_EQ(cfg.pfc.pfcena, 0x21);
    // Forty application entries fill the record's 32.
    EXPECT_EQ(cfg.numapps, LORVO_DCBX_MAX_APPS);
    EXPECT_EQ(cfg.app[31].prot_id, 0x891F);
    EXPECT_EQ(cfg.app[31].priority, 7);
    EXPECT_EQ(cfg.app[31].selector, 1);
}

// A CEE DCBX TLV: the control sub-TLV, then feature sub-TLVs {op version, max version, flags, subtype, data}.
Bytes Cee(const std::vector<Bytes>& features) {
    Bytes info = Tlv(1, Bytes(10, 0));
    for (const Bytes& f : features) {
        info.insert(info.end(), f.begin(), f.end());
    }
    return Org(0x006A9D, 2, info);
}
Bytes Feature(u8 type, const Bytes& data, u16 claimed = 0xFFFF) {
    Bytes body = {0, 0, 0x40, 0};
    body.insert(body.end(), data.begin(), data.end());
    return Tlv(type, body, claimed);
}

TEST(LorvoLldpMib, CeeFeaturesFillTheRecord) {
    const Bytes pg = {0x01, 0x23, 0x45, 0x67, 10, 20, 30, 40, 0, 0, 0, 0, 4};
    const Bytes apps = {0x89, 0x06, 0x00, 0, 0, 0x00,  // bitmap 0: priority 8, selector 0 -> 1
                        0x0C, 0xBC, 0x01, 0, 0, 0x18,  // lowest bit 3, selector 1 -> 2
                        0x12, 0x34, 0x03, 0, 0, 0x80}; // selector 3 passes
    lorvo_dcbx_config cfg{};
    cfg.etscfg.tsatable[0] = 9;
    const Bytes mib = Mib({Cee({Feature(2, pg), Feature(3, {0x0A, 8}), Feature(4, apps)})});
    ASSERT_EQ(lorvo_lldp_mib_to_dcb(mib.data(), &cfg), LORVO_SUCCESS);
    EXPECT_EQ(cfg.etscfg.willing, 1);
    EXPECT_EQ(cfg.etscfg.maxtcs, 4);
    EXPECT_EQ(cfg.etscfg.prio_table[0], 0);
    EXPECT_EQ(cfg.etscfg.prio_table[7], 7);
    EXPECT_EQ(cfg.etscfg.tcbwtable[1], 20);
    EXPECT_EQ(cfg.etscfg.tsatable[0], 9) << "the TSA table stays";
    EXPECT_EQ(cfg.pfc.pfcena, 0x0A);
    EXPECT_EQ(cfg.pfc.pfccap, 8);
    ASSERT_EQ(cfg.numapps, 3u);
    EXPECT_EQ(cfg.app[0].priority, 8);
    EXPECT_EQ(cfg.app[0].selector, 1);
    EXPECT_EQ(cfg.app[0].prot_id, 0x8906);
    EXPECT_EQ(cfg.app[1].priority, 3);
    EXPECT_EQ(cfg.app[1].selector, 2);
    EXPECT_EQ(cfg.app[2].selector, 3);

    // A feature claiming more than its TLV holds is not read, nor the features after it.
    const lorvo_dcbx_config crossing = Parse(Mib({Cee({Feature(3, {0x0A, 8}, 200), Feature(3, {0x0B, 8})})}));
    EXPECT_EQ(crossing.pfc.pfcena, 0);
}

TEST(LorvoCeeOper, RecordBecomesIeeeTablesAndApplications) {
    u8 record[LORVO_CEE_OPER_BYTES] = {};
    record[0] = 4;    // TCs
    record[1] = 0x10; // priority 0 in group 0, 1 in 1
    record[2] = 0xF2; // 2 in 2, 3 strict
    record[5] = 60;
    record[13] = 0x08;
    lorvo_buf_put16(record + 14, 0x0323);     // FCoE 3, iSCSI 4, FIP 3
    lorvo_buf_put32(record + 16, 0x00033B03); // FCoE and FIP in sync, iSCSI in error
    lorvo_dcbx_config cfg{};
    lorvo_dcb_from_cee_oper(record, &cfg);
    EXPECT_EQ(cfg.etscfg.maxtcs, 4);
    EXPECT_EQ(cfg.etscfg.prio_table[1], 1);
    EXPECT_EQ(cfg.etscfg.prio_table[3], 3);
    EXPECT_EQ(cfg.etscfg.tsatable[3], LORVO_IEEE_TSA_STRICT);
    EXPECT_EQ(cfg.etscfg.tsatable[2], LORVO_IEEE_TSA_ETS);
    EXPECT_EQ(cfg.etscfg.tcbwtable[0], 60);
    EXPECT_EQ(cfg.pfc.pfcena, 0x08);
    EXPECT_EQ(cfg.pfc.pfccap, 8);
    ASSERT_EQ(cfg.numapps, 2u);
    EXPECT_EQ(cfg.app[0].prot_id, 0x8906);
    EXPECT_EQ(cfg.app[0].priority, 3);
    EXPECT_EQ(cfg.app[1].prot_id, 0x8914);
    EXPECT_EQ(cfg.app[1].selector, LORVO_APP_SEL_ETHTYPE);
}

TEST(LorvoLocalMib, BuiltTlvsParseBackToTheRecord) {
    lorvo_dcbx_config cfg{};
    cfg.etscfg = {1, 0, 3, {0, 1, 2, 0, 1, 2, 0, 1}, {50, 30, 20}, {2, 2, 0}};
    cfg.etsrec = {0, 0, 0, {1, 1, 1, 1, 0, 0, 0, 0}, {70, 30}, {2, 2}};
    cfg.pfc = {1, 0, 4, 0x18};
    Bytes buf(LORVO_LLDPDU_SIZE, 0);
    u16 len = 0;
    lorvo_dcb_to_lldp_mib(buf.data(), &len, &cfg);
    // No applications: three TLVs of 27, 27 and 8 bytes.
    EXPECT_EQ(len, 62u);
    EXPECT_EQ(buf[0], 0xFE);
    EXPECT_EQ(buf[1], 25);
    EXPECT_EQ(buf[5], 9);
    EXPECT_EQ(buf[6], 0x83); // willing and maximum TCs only
    EXPECT_EQ(buf[7], 0x01); // priorities 0 and 1, the even one high
    EXPECT_EQ(buf[54], 0xFE);
    EXPECT_EQ(buf[55], 6);
    EXPECT_EQ(buf[62], 0) << "nothing after the PFC TLV";

    cfg.numapps = 2;
    cfg.app[0] = {0x8906, 3, 1};
    cfg.app[1] = {3260, 4, 2};
    lorvo_dcb_to_lldp_mib(buf.data(), &len, &cfg);
    EXPECT_EQ(len, 62u + 2u + 5u + 6u);
    const lorvo_dcbx_config back = Parse(Mib({Bytes(buf.begin(), buf.begin() + len)}));
    EXPECT_EQ(0, std::memcmp(&back.etscfg, &cfg.etscfg, sizeof(cfg.etscfg)));
    EXPECT_EQ(0, std::memcmp(&back.etsrec.prio_table, &cfg.etsrec.prio_table, 3 * LORVO_MAX_TRAFFIC_CLASS));
    EXPECT_EQ(0, std::memcmp(&back.pfc, &cfg.pfc, sizeof(cfg.pfc)));
    ASSERT_EQ(back.numapps, 2u);
    EXPECT_EQ(0, std::memcmp(back.app, cfg.app, 2 * sizeof(cfg.app[0])));
}

class LorvoDcbTest : public LorvoSchedTest {};

TEST_F(LorvoDcbTest, StoppingTheAgentSendsSixteenZeroParameterBytes) {
    BootScheduler();
    ASSERT_EQ(lorvo_aq_stop_lldp_agent(Hw(), FALSE, nullptr), LORVO_SUCCESS);
    const auto stop = Logged(kOpStop);
    ASSERT_EQ(stop.size(), 1u);
    EXPECT_EQ(stop[0].flags() & LORVO_AQ_FLAG_BUF, 0);
    EXPECT_EQ(stop[0].datalen(), 0);
    for (std::size_t i = 0; i < 16; i++) {
        EXPECT_EQ(Param8(stop[0], i), 0) << i;
    }
    EXPECT_FALSE(Model().lldpAgentRunning());
    BOOLEAN started = FALSE;
    ASSERT_EQ(lorvo_aq_lldp_mode_cmd(Hw(), TRUE, &started, nullptr), LORVO_SUCCESS);
    EXPECT_TRUE(started);
    EXPECT_TRUE(Model().lldpAgentRunning());
}

TEST_F(LorvoDcbTest, CommandsRefuseWhatTheyCannotSend) {
    BootScheduler();
    u8 buf[16] = {};
    struct Row {
        const char* what;
        lorvo_status got;
    };
    const Row rows[] = {
        {"MIB read without a buffer",
         lorvo_aq_lldp_mib_read(Hw(), 0, 0, nullptr, 16, nullptr, nullptr, nullptr)},
        {"MIB read of size 0", lorvo_aq_lldp_mib_read(Hw(), 0, 0, buf, 0, nullptr, nullptr, nullptr)},
        {"TLV of length 0", lorvo_aq_lldp_tlv_cmd(Hw(), 0, TRUE, buf, sizeof(buf), 0, nullptr, nullptr)},
        {"TLV change with a 0",
         lorvo_aq_lldp_tlv_change(Hw(), 0, buf, sizeof(buf), 4, 0, 2, nullptr, nullptr)},
        {"MIB write of length 0", lorvo_aq_lldp_mib_write(Hw(), 0, buf, 0, nullptr)},
        {"DCB mode 3", lorvo_aq_dcb_mode_write(Hw(), 3, nullptr, nullptr)},
        {"ETS read without a port", lorvo_aq_port_ets_read(nullptr, buf, sizeof(buf), nullptr)},
        {"ETS refresh into a short buffer", lorvo_port_ets_refresh(Port(), buf, sizeof(buf), nullptr)},
        {"fetch without a port", lorvo_dcb_config_fetch(nullptr)},
        {"apply without a port", lorvo_dcb_config_apply(nullptr)},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.got, LORVO_ERR_PARAM) << row.what;
    }
    EXPECT_EQ(AllCommands(), 0u);
    u8 mode = 0;
    ASSERT_EQ(lorvo_aq_dcb_mode_write(Hw(), 2, &mode, nullptr), LORVO_SUCCESS);
    ASSERT_EQ(lorvo_aq_dcb_mode_read(Hw(), &mode, nullptr), LORVO_SUCCESS);
    EXPECT_EQ(mode, 2);
}

TEST_F(LorvoDcbTest, FetchReadsIeeeOrCeeConfiguration) {
    // IEEE: no CEE record; the local MIB into the local record, the partner's into the remote one.
    BootScheduler();
    ASSERT_EQ(lorvo_dcb_config_fetch(Port()), LORVO_SUCCESS);
    const lorvo_dcbx_config& local = Port()->local_dcbx_cfg;
    EXPECT_EQ(local.dcbx_mode, LORVO_DCBX_MODE_IEEE);
    EXPECT_EQ(local.etscfg.maxtcs, 4);
    EXPECT_EQ(local.etscfg.prio_table[7], 3);
    EXPECT_EQ(local.pfc.pfcena, 0x08);
    ASSERT_EQ(local.numapps, 1u);
    EXPECT_EQ(local.app[0].prot_id, 0x8906);
    const lorvo_dcbx_config& remote = Port()->remote_dcbx_cfg;
    EXPECT_EQ(remote.etscfg.maxtcs, 3);
    EXPECT_EQ(remote.numapps, 2u);
    EXPECT_EQ(remote.app[0].prot_id, 3260);
    const auto reads = Logged(kOpMib);
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(Param8(reads[0], 0), LORVO_AQ_LLDP_MIB_LOCAL);
    EXPECT_EQ(Param8(reads[1], 0), LORVO_AQ_LLDP_MIB_REMOTE);
    EXPECT_EQ(reads[0].datalen(), LORVO_LLDPDU_SIZE);

    // CEE: the operational record into the local record, the local MIB into the desired one.
    BootScheduler("dcbx_cee = true");
    ASSERT_EQ(lorvo_dcb_config_fetch(Port()), LORVO_SUCCESS);
    EXPECT_EQ(Port()->local_dcbx_cfg.dcbx_mode, LORVO_DCBX_MODE_CEE);
    EXPECT_EQ(Port()->local_dcbx_cfg.tlv_status, 0x00033B1Bu);
    EXPECT_EQ(Port()->local_dcbx_cfg.etscfg.prio_table[3], 3);
    EXPECT_EQ(Port()->local_dcbx_cfg.etscfg.tsatable[3], LORVO_IEEE_TSA_STRICT);
    EXPECT_EQ(Port()->local_dcbx_cfg.numapps, 2u); // FCoE and FIP; iSCSI is in error
    EXPECT_EQ(Port()->desired_dcbx_cfg.etscfg.maxtcs, 4);
    // The partner's CEE TLV comes after its IEEE ones: its single application is the last word.
    EXPECT_EQ(Port()->remote_dcbx_cfg.numapps, 1u);

    // No partner: the remote MIB answers "no such element", which is no failure.
    BootScheduler("lldp_peer = false");
    EXPECT_EQ(lorvo_dcb_config_fetch(Port()), LORVO_SUCCESS);
    EXPECT_EQ(Port()->remote_dcbx_cfg.etscfg.maxtcs, 0);
    // Any other refusal of 0xA07 is the fetch's.
    BootScheduler("dcbx_cee = true");
    Knobs().fwReturnCode = LORVO_AQ_RC_EIO;
    Knobs().fwReturnOpcode = kOpCee;
    EXPECT_EQ(lorvo_dcb_config_fetch(Port()), LORVO_ERR_AQ_ERROR);
    EXPECT_TRUE(Logged(kOpMib).empty());
}

TEST_F(LorvoDcbTest, ApplyWritesTheLocalMibTheFirmwareThenServes) {
    BootScheduler();
    lorvo_dcbx_config& local = Port()->local_dcbx_cfg;
    local.etscfg = {1, 0, 2, {0, 0, 0, 0, 1, 1, 1, 1}, {60, 40}, {2, 2}};
    local.pfc = {0, 0, 8, 0x03};
    local.numapps = 1;
    local.app[0] = {0x88F7, 5, 1};
    local.app_mode = LORVO_DCBX_APPS_NON_WILLING;
    ASSERT_EQ(lorvo_dcb_config_apply(Port()), LORVO_SUCCESS);
    const auto writes = Logged(kOpSetMib);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(Param8(writes[0], 0), LORVO_AQ_LOCAL_MIB_NON_WILLING);
    EXPECT_EQ(Param16(writes[0], 2), 62u + 10u);
    EXPECT_EQ(Model().localMib().size(), 72u);

    lorvo_dcbx_config back{};
    ASSERT_EQ(lorvo_dcb_mib_fetch(Hw(), LORVO_AQ_LLDP_MIB_LOCAL, 0, &back), LORVO_SUCCESS);
    EXPECT_EQ(0, std::memcmp(&back.etscfg, &local.etscfg, sizeof(local.etscfg)));
    EXPECT_EQ(0, std::memcmp(&back.pfc, &local.pfc, sizeof(local.pfc)));
    ASSERT_EQ(back.numapps, 1u);
    EXPECT_EQ(back.app[0].prot_id, 0x88F7);

    local.app_mode = 0;
    ASSERT_EQ(lorvo_dcb_config_apply(Port()), LORVO_SUCCESS);
    EXPECT_EQ(Model().localMibType(), LORVO_AQ_LOCAL_MIB_IEEE);
}

TEST_F(LorvoDcbTest, SetupFollowsTheDcbxStatus) {
    struct Row {
        const char* keys;
        u8 dcb_cap;
        u32 refuse_cee; // 0xA07's firmware return code (0: answered as the model does)
        lorvo_status status;
        std::vector<u16> sent;
        u8 sw_lldp;
    };
    const Row rows[] = {
        {"dcbx_status = 2", 1, 0, LORVO_SUCCESS, {kOpCee, kOpMib, kOpMib, kOpEvents}, 0},
        {"dcbx_status = 1\ndcbx_cee = true", 1, 0, LORVO_SUCCESS, {kOpCee, kOpMib, kOpMib, kOpEvents}, 0},
        {"dcbx_status = 1", 1, LORVO_AQ_RC_EPERM, LORVO_ERR_AQ_ERROR, {kOpCee}, 1},
        {"dcbx_status = 7", 1, 0, LORVO_SUCCESS, {}, 1},
        {"dcbx_status = 3", 1, 0, LORVO_SUCCESS, {kOpEvents}, 0},
        {"dcbx_status = 2", 0, 0, LORVO_SUCCESS, {}, 0},
    };
    for (const Row& row : rows) {
        BootScheduler(row.keys);
        Hw()->func_caps.common.dcb = row.dcb_cap;
        if (row.refuse_cee != 0) {
            Knobs().fwReturnCode = row.refuse_cee;
            Knobs().fwReturnOpcode = kOpCee;
        }
        EXPECT_EQ(lorvo_dcb_setup(Hw()), row.status) << row.keys;
        EXPECT_EQ(LoggedOpcodes(), row.sent) << row.keys;
        EXPECT_EQ(Port()->is_sw_lldp, row.sw_lldp) << row.keys;
        EXPECT_EQ(Model().lldpMibEvents(), row.sent.size() != 0 && row.sent.back() == kOpEvents) << row.keys;
    }
}

TEST_F(LorvoDcbTest, EtsRefreshBringsTheTcNodesInLine) {
    BootScheduler();
    const u32 tc_teid = Tc()->info.node_teid;
    u8 ets[LORVO_PORT_ETS_MIN_BYTES];
    std::memset(ets, 0xFF, sizeof(ets));
    // A record naming no TC: the root's children go out of use.
    ASSERT_EQ(lorvo_sched_tc_nodes_from_ets(Port(), ets), LORVO_SUCCESS);
    EXPECT_EQ(Root()->children[0]->in_use, 0);

    // The firmware's record names the TC element again.
    ASSERT_EQ(lorvo_port_ets_refresh(Port(), ets, sizeof(ets), nullptr), LORVO_SUCCESS);
    EXPECT_EQ(lorvo_buf_get32(ets + LORVO_PORT_ETS_TC_TEIDS), tc_teid);
    EXPECT_EQ(Root()->children[0]->in_use, 1);

    // An answer that ends before the TC TEIDs names no TC nodes: the buffer's bytes past it are not the
    // firmware's, and the tree stays as it is.
    Knobs().portEtsReplyBytes = LORVO_PORT_ETS_TC_TEIDS;
    std::memset(ets, 0xFF, sizeof(ets));
    EXPECT_EQ(lorvo_port_ets_refresh(Port(), ets, sizeof(ets), nullptr), LORVO_ERR_CFG);
    EXPECT_EQ(Root()->children[0]->in_use, 1);
    Knobs().portEtsReplyBytes = 0;

    // An element that does not sit right under the root never becomes a TC node.
    u32 deeper = 0;
    ASSERT_EQ(Create(Tc(), Hw()->sw_entry_point_layer, 1, &deeper), LORVO_SUCCESS);
    std::memset(ets, 0xFF, sizeof(ets));
    lorvo_buf_put32(ets + LORVO_PORT_ETS_TC_TEIDS + 4 * 3, deeper);
    EXPECT_EQ(lorvo_sched_tc_nodes_from_ets(Port(), ets), LORVO_ERR_CFG);
    EXPECT_EQ(Root()->num_children, 1);
    EXPECT_EQ(Root()->children[0]->tc_num, 0);
    EXPECT_EQ(Root()->children[0]->in_use, 1) << "a record that fails leaves the TC nodes as they were";
    // So does a refused query of an element the mirror lacks.
    lorvo_buf_put32(ets + LORVO_PORT_ETS_TC_TEIDS + 4 * 3, deeper + 1000);
    Model().refusals().arm({.opcode = LORVO_AQC_OPC_QUERY_SCHED_ELEMS});
    EXPECT_NE(lorvo_sched_tc_nodes_from_ets(Port(), ets), LORVO_SUCCESS);
    Model().refusals().disarm();
    EXPECT_EQ(Root()->num_children, 1);
    EXPECT_EQ(Root()->children[0]->in_use, 1);

    // A TC element the mirror does not hold is queried and added under the root with its TC number.
    lorvo_sched_free_node(Port(), Root()->children[0]);
    ASSERT_EQ(Root()->num_children, 0);
    std::memset(ets, 0xFF, sizeof(ets));
    lorvo_buf_put32(ets + LORVO_PORT_ETS_TC_TEIDS + 4 * 2, tc_teid);
    ASSERT_EQ(lorvo_sched_tc_nodes_from_ets(Port(), ets), LORVO_SUCCESS);
    ASSERT_EQ(Root()->num_children, 1);
    EXPECT_EQ(Root()->children[0]->info.node_teid, tc_teid);
    EXPECT_EQ(Root()->children[0]->tc_num, 2);
    EXPECT_EQ(Root()->children[0]->tx_sched_layer, 1);
    EXPECT_EQ(lorvo_sched_get_tc_node(Port(), 2), Root()->children[0]);
}

} // namespace
} // namespace lorvotest
