// The switch, VSI and filter commands: their layouts on the wire, the refusals that send nothing, the
// rules the wrappers apply to the caller's elements (group addresses, tunnel keys), the promiscuous forms by
// API version and the results that come back also after a failure.
#include "module5/shared/quillo_aq_switch.h"
#include "quillo_wire.h"

namespace {

using namespace quillotest;

// The fixture adds nothing of its own. It gives the tests below a common name, while start-up, the
// hardware record and the firmware model come from the base class.
class QuilloSwitch : public QuilloTest {};

// Builds count elements whose addresses differ only in the last byte, 02:00:00:00:00:00, then :01,
// and so on. The first byte 0x02 has the group bit clear, so an add leaves the flags of these
// elements as they are set here.
std::vector<quillo_macvlan_element> MacVlanElements(u16 count) {
    std::vector<quillo_macvlan_element> elements(count);
    for (u16 i = 0; i < count; i++) {
        elements[i].mac_addr[0] = 0x02;
        // The cast wraps at 256, so addresses repeat in longer lists. The lists of 32 and 33 used
        // here stay distinct.
        elements[i].mac_addr[5] = (u8)i;
        elements[i].flags = QUILLO_MACVLAN_PERFECT_MATCH | QUILLO_MACVLAN_IGNORE_VLAN;
    }
    return elements;
}

// Each row issues one wrapper call and states the descriptor it must produce. Some values change
// on the way: the MAC/VLAN commands send seid 0x200 as 0x8200, the per-VLAN promiscuous forms send
// VLAN 5 as 0x8005, and 0x0260 sends type 0x09 as 1. The promiscuous rows carry a state at offset
// 16 and the mask of bits to change at 18, so switching a mode off still names its bit in the
// mask.
TEST_F(QuilloSwitch, CommandsOnTheWire) {
    StartWithQueue();
    // Three different tag values, so that two of them swapped at offsets 20, 22 and 24 would show
    // in the switch config row.
    hw()->switch_tag = 0xA1;
    hw()->first_tag = 0xB2;
    hw()->second_tag = 0xC3;
    // These objects are static because the row lambdas capture nothing and can still name them.
    // 1024 bytes cover the largest request made on the buffer, 33 entries of 16 bytes, which is
    // 528.
    static std::vector<u8> buffer(1024, 0);
    static std::vector<quillo_macvlan_element> macvlan32 = MacVlanElements(32);
    static std::vector<quillo_macvlan_element> macvlan33 = MacVlanElements(33);
    static u16 list[3] = {1, 2, 3};
    // A plain filter takes 64 bytes on the wire and a large one 128. Two plain ones therefore give
    // the expected length 128 and five large ones give 640.
    static quillo_cloud_filter_element cloud[2] = {};
    static quillo_cloud_filter_element_big cloudBig[5] = {};
    static u16 out16 = 0;
    // After the name and the call, a row holds the opcode, the descriptor flags, the data length
    // and a list of {offset, width in bytes, value}. The flags are 0x2000 without a buffer, 0x3000
    // with one that is only filled by the answer, and 0x3400 when the caller's data goes out.
    // Above 512 bytes 0x0200 is added, which is why 32 and 33 elements are both tried. The large
    // cloud filters are the exception, with 640 bytes and still 0x3400.
    const std::vector<WireRow> rows = {
        {"0201",
         [](quillo_hw* h) { return quillo_aq_cmd_0201(h, 7, 8, &out16, NULL); },
         0x0201,
         0x2000,
         0,
         {{16, 2, 7}, {18, 2, 8}}},
        {"0202",
         [](quillo_hw* h) { return quillo_aq_cmd_0202(h, 7, 8, 9, NULL); },
         0x0202,
         0x2000,
         0,
         {{16, 2, 7}, {18, 2, 8}, {20, 2, 9}}},
        {"port parameters",
         [](quillo_hw* h) { return quillo_aq_set_port_parameters(h, 0x200, TRUE, TRUE, FALSE, NULL); },
         0x0203,
         0x2000,
         0,
         {{16, 2, 3}, {18, 2, 0x200}}},
        {"port parameters, third bit",
         [](quillo_hw* h) { return quillo_aq_set_port_parameters(h, 0x201, FALSE, FALSE, TRUE, NULL); },
         0x0203,
         0x2000,
         0,
         {{16, 2, 4}, {18, 2, 0x201}}},
        {"0204, 32 entries",
         [](quillo_hw* h) { return quillo_aq_cmd_0204(h, buffer.data(), 32, NULL, NULL); },
         0x0204,
         0x3000,
         512,
         {}},
        {"0204, 33 entries",
         [](quillo_hw* h) { return quillo_aq_cmd_0204(h, buffer.data(), 33, NULL, NULL); },
         0x0204,
         0x3200,
         528,
         {}},
        {"switch config with the tag values",
         [](quillo_hw* h) { return quillo_aq_set_switch_config(h, 0x11, 0x22, 0x33, NULL); },
         0x0205,
         0x2000,
         0,
         {{16, 2, 0x11}, {18, 2, 0x22}, {20, 2, 0xA1}, {22, 2, 0xB2}, {24, 2, 0xC3}, {26, 1, 0x33}}},
        {"switch config without them",
         [](quillo_hw* h) {
             // The flag is cleared in the record itself and this row does not set it again, so
             // rows that expect the tags belong above it. The record still holds the three tag
             // values, yet offsets 20 to 25 must go out as zero.
             h->flags &= ~QUILLO_FLAG_SWITCH_TAG_VALUES;
             return quillo_aq_set_switch_config(h, 0x11, 0x22, 0x33, NULL);
         },
         0x0205,
         0x2000,
         0,
         {{16, 2, 0x11}, {18, 2, 0x22}, {20, 4, 0}, {24, 2, 0}, {26, 1, 0x33}}},
        {"add VSI",
         [](quillo_hw* h) {
             // Each field has its own value, so a misplaced one is noticed. The pf_num of 9 is
             // given on purpose although no checked offset carries it: bytes 19 and 21 must be
             // zero.
             quillo_vsi_context context{};
             context.uplink_seid = 0x10;
             context.connection_type = 1;
             context.vf_num = 3;
             context.pf_num = 9;
             context.flags = 0x40;
             return quillo_aq_add_vsi(h, &context, NULL);
         },
         0x0210,
         0x3400,
         128,
         {{16, 2, 0x10}, {18, 1, 1}, {19, 1, 0}, {20, 1, 3}, {21, 1, 0}, {22, 2, 0x40}}},
        {"update VSI",
         [](quillo_hw* h) {
             // An update is addressed by the VSI's own seid. The uplink is filled in to show that
             // it is not sent, since offsets 18 to 23 must stay zero.
             quillo_vsi_context context{};
             context.seid = 0x200;
             context.uplink_seid = 0x10;
             return quillo_aq_update_vsi_params(h, &context, NULL);
         },
         0x0211,
         0x3400,
         128,
         {{16, 2, 0x200}, {18, 2, 0}, {20, 4, 0}}},
        {"0220",
         [](quillo_hw* h) { return quillo_aq_cmd_0220(h, 1, 2, 3, NULL); },
         0x0220,
         0x2000,
         0,
         {{16, 2, 1}, {18, 2, 2}, {20, 2, 3}}},
        {"VEB between two elements, mode on, no statistics",
         [](quillo_hw* h) { return quillo_aq_add_veb(h, 0x10, 0x20, 3, TRUE, &out16, FALSE, NULL); },
         0x0230,
         0x2000,
         0,
         {{16, 2, 0x10}, {18, 2, 0x20}, {20, 2, 0x0012}, {22, 1, 3}}},
        {"floating VEB, mode off, statistics",
         [](quillo_hw* h) { return quillo_aq_add_veb(h, 0, 0, 1, FALSE, NULL, TRUE, NULL); },
         0x0230,
         0x2000,
         0,
         {{16, 4, 0}, {20, 2, 0x0005}, {22, 1, 1}}},
        {"VEB parameters",
         [](quillo_hw* h) {
             // All the outputs are optional, so a query with none of them must still send its
             // command.
             return quillo_aq_get_veb_parameters(h, 0x30, NULL, NULL, NULL, NULL, NULL, NULL);
         },
         0x0232,
         0x2000,
         0,
         {{16, 2, 0x30}}},
        {"delete element",
         [](quillo_hw* h) { return quillo_aq_delete_element(h, 0x31, NULL); },
         0x0243,
         0x2000,
         0,
         {{16, 2, 0x31}}},
        {"add MAC/VLAN, 32 elements",
         [](quillo_hw* h) { return quillo_aq_add_macvlan(h, 0x200, macvlan32.data(), 32, NULL); },
         0x0250,
         0x3400,
         512,
         {{16, 2, 32}, {18, 2, 0x8200}, {20, 4, 0}}},
        {"add MAC/VLAN, 33 elements",
         [](quillo_hw* h) { return quillo_aq_add_macvlan(h, 0x200, macvlan33.data(), 33, NULL); },
         0x0250,
         0x3600,
         528,
         {{16, 2, 33}, {18, 2, 0x8200}}},
        {"remove MAC/VLAN",
         [](quillo_hw* h) { return quillo_aq_remove_macvlan(h, 0x201, macvlan32.data(), 1, NULL); },
         0x0251,
         0x3400,
         16,
         {{16, 2, 1}, {18, 2, 0x8201}}},
        {"0252",
         [](quillo_hw* h) { return quillo_aq_cmd_0252(h, 0x12, buffer.data(), 3, NULL); },
         0x0252,
         0x3400,
         24,
         {{16, 2, 3}, {18, 2, 0x8012}, {20, 4, 0}}},
        {"0253, 65 elements",
         [](quillo_hw* h) { return quillo_aq_cmd_0253(h, 0x13, buffer.data(), 65, NULL); },
         0x0253,
         0x3600,
         520,
         {{16, 2, 65}, {18, 2, 0x8013}}},
        {"full promiscuous",
         [](quillo_hw* h) { return quillo_aq_set_vsi_full_promiscuous(h, 0x200, TRUE, NULL); },
         0x0254,
         0x2000,
         0,
         {{16, 2, 7}, {18, 2, 7}, {20, 2, 0x200}, {22, 2, 0}}},
        {"flag 0x0008 set",
         [](quillo_hw* h) { return quillo_aq_set_vsi_promisc_flag_0008(h, 0x200, NULL); },
         0x0254,
         0x2000,
         0,
         {{16, 2, 8}, {18, 2, 8}, {20, 2, 0x200}}},
        {"flag 0x0008 cleared",
         [](quillo_hw* h) { return quillo_aq_clear_vsi_promisc_flag_0008(h, 0x200, NULL); },
         0x0254,
         0x2000,
         0,
         {{16, 2, 0}, {18, 2, 8}}},
        {"flag 0x0010 on",
         [](quillo_hw* h) { return quillo_aq_set_vsi_promisc_flag_0010(h, 0x200, TRUE, NULL); },
         0x0254,
         0x2000,
         0,
         {{16, 2, 0x10}, {18, 2, 0x10}}},
        {"unicast on a VLAN",
         [](quillo_hw* h) { return quillo_aq_set_vsi_unicast_promiscuous_on_vlan(h, 0x200, TRUE, 5, NULL); },
         0x0254,
         0x2000,
         0,
         {{16, 2, 1}, {18, 2, 1}, {20, 2, 0x200}, {22, 2, 0x8005}}},
        {"multicast off on a VLAN",
         [](quillo_hw* h) {
             // Off is sent as state 0 with the multicast bit 0x0002 in the mask. With an empty
             // mask the command would name no mode to change.
             return quillo_aq_set_vsi_multicast_promiscuous_on_vlan(h, 0x200, FALSE, 6, NULL);
         },
         0x0254,
         0x2000,
         0,
         {{16, 2, 0}, {18, 2, 2}, {22, 2, 0x8006}}},
        {"broadcast on a VLAN",
         [](quillo_hw* h) { return quillo_aq_set_vsi_broadcast_on_vlan(h, 0x200, TRUE, 7, NULL); },
         0x0254,
         0x2000,
         0,
         {{16, 2, 4}, {18, 2, 4}, {22, 2, 0x8007}}},
        {"0255 extended",
         [](quillo_hw* h) { return quillo_aq_cmd_0255(h, TRUE, 2, 3, 4, NULL, NULL, NULL); },
         0x0255,
         0x2000,
         0,
         {{16, 2, 1}, {18, 2, 2}, {20, 2, 3}, {22, 2, 4}}},
        {"0255 plain",
         [](quillo_hw* h) { return quillo_aq_cmd_0255(h, FALSE, 2, 3, 4, NULL, NULL, NULL); },
         0x0255,
         0x2000,
         0,
         {{16, 2, 0}, {18, 2, 2}, {20, 2, 3}, {22, 2, 0}}},
        {"0256",
         [](quillo_hw* h) { return quillo_aq_cmd_0256(h, 1, 2, NULL, NULL, NULL); },
         0x0256,
         0x2000,
         0,
         {{16, 2, 1}, {18, 2, 2}}},
        {"0257",
         [](quillo_hw* h) { return quillo_aq_cmd_0257(h, 1, 2, 3, list, NULL, NULL, NULL); },
         0x0257,
         0x3400,
         6,
         {{16, 2, 1}, {18, 2, 2}, {20, 1, 3}}},
        {"0258",
         [](quillo_hw* h) { return quillo_aq_cmd_0258(h, 1, 2, NULL, NULL, NULL); },
         0x0258,
         0x2000,
         0,
         {{16, 2, 1}, {18, 2, 2}}},
        {"0259",
         [](quillo_hw* h) { return quillo_aq_cmd_0259(h, 1, 2, 3, NULL, NULL, NULL); },
         0x0259,
         0x2000,
         0,
         {{16, 2, 1}, {18, 2, 2}, {20, 2, 3}}},
        {"add cloud filters",
         [](quillo_hw* h) { return quillo_aq_add_cloud_filters(h, 0x200, cloud, 2); },
         0x025C,
         0x3400,
         128,
         {{16, 1, 2}, {18, 2, 0x200}, {20, 1, 0}}},
        {"add large cloud filters, above 512 bytes without the large flag",
         [](quillo_hw* h) { return quillo_aq_add_cloud_filters_big(h, 0x200, cloudBig, 5); },
         0x025C,
         0x3400,
         640,
         {{16, 1, 5}, {18, 2, 0x200}, {20, 1, 1}}},
        {"remove cloud filters",
         [](quillo_hw* h) { return quillo_aq_remove_cloud_filters(h, 0x201, cloud, 1); },
         0x025D,
         0x3400,
         64,
         {{16, 1, 1}, {18, 2, 0x201}, {20, 1, 0}}},
        {"remove large cloud filters",
         [](quillo_hw* h) { return quillo_aq_remove_cloud_filters_big(h, 0x201, cloudBig, 1); },
         0x025D,
         0x3400,
         128,
         {{16, 1, 1}, {20, 1, 1}}},
        {"025E", [](quillo_hw* h) { return quillo_aq_cmd_025e(h, NULL); }, 0x025E, 0x2000, 0, {}},
        {"025F",
         [](quillo_hw* h) {
             // The first four bytes are read at offset 16 as one little-endian number, 0x04030201,
             // and the fifth stands alone at offset 20.
             static const u8 five[5] = {1, 2, 3, 4, 5};
             return quillo_aq_cmd_025f(h, five, buffer.data());
         },
         0x025F,
         0x3400,
         64,
         {{16, 4, 0x04030201}, {20, 1, 5}}},
        {"0260 with a list",
         [](quillo_hw* h) { return quillo_aq_cmd_0260(h, 0x200, 0x09, 9, 3, list, NULL, NULL, NULL, NULL); },
         0x0260,
         0x3400,
         6,
         {{16, 2, 0x200}, {18, 2, 1}, {20, 2, 3}, {22, 2, 9}}},
        {"0260 of a type without a list",
         [](quillo_hw* h) { return quillo_aq_cmd_0260(h, 0x200, 4, 9, 0, NULL, NULL, NULL, NULL, NULL); },
         0x0260,
         0x2000,
         0,
         {{18, 2, 4}, {20, 2, 0}, {22, 2, 9}}},
        {"0261",
         [](quillo_hw* h) { return quillo_aq_cmd_0261(h, 0x201, 3, 8, 2, list, NULL, NULL, NULL); },
         0x0261,
         0x3400,
         4,
         {{16, 2, 0x201}, {18, 2, 3}, {20, 2, 2}, {22, 2, 8}}},
    };
    ExpectRows(rows, hw());
}

// Every row breaks one precondition and must come back with its status before a command reaches
// the queue. The rows also mark where a zero is allowed: a VEB is refused when just one of its two
// seids is 0, while the wire table accepts both as 0 for a floating VEB.
TEST_F(QuilloSwitch, RefusalsSendNothing) {
    StartWithQueue();
    u16 out = 0;
    u8 buffer[64] = {};
    u16 list[2] = {1, 2};
    quillo_macvlan_element macvlan[1] = {};
    const u8 five[5] = {};
    // The call is a std::function because the lambdas capture the test's locals by reference. The
    // expected status is written as a plain number, which pins the value callers receive and not
    // just the name of a constant.
    struct Row {
        const char* name;
        std::function<quillo_status_code()> call;
        quillo_status_code expected;
    };
    // For 0x0260 the need for a list depends on the type. Type 1 is refused without a list or with
    // count 0, whereas the wire table sends type 4 with neither.
    const Row rows[] = {
        {"0201 first value 0", [&] { return quillo_aq_cmd_0201(hw(), 0, 1, &out, NULL); }, -5},
        {"0201 no output", [&] { return quillo_aq_cmd_0201(hw(), 1, 1, NULL, NULL); }, -5},
        {"0202 first value 0", [&] { return quillo_aq_cmd_0202(hw(), 0, 1, 1, NULL); }, -5},
        {"0204 no entries", [&] { return quillo_aq_cmd_0204(hw(), buffer, 0, NULL, NULL); }, -5},
        {"add VSI without a context", [&] { return quillo_aq_add_vsi(hw(), NULL, NULL); }, -5},
        {"0220 third value 0", [&] { return quillo_aq_cmd_0220(hw(), 1, 1, 0, &out); }, -5},
        {"VEB uplink 0, downlink 5", [&] { return quillo_aq_add_veb(hw(), 0, 5, 1, TRUE, NULL, TRUE, NULL); },
         -5},
        {"VEB uplink 5, downlink 0", [&] { return quillo_aq_add_veb(hw(), 5, 0, 1, TRUE, NULL, TRUE, NULL); },
         -5},
        {"VEB parameters of seid 0",
         [&] { return quillo_aq_get_veb_parameters(hw(), 0, NULL, NULL, NULL, NULL, NULL, NULL); }, -5},
        {"delete seid 0", [&] { return quillo_aq_delete_element(hw(), 0, NULL); }, -5},
        {"MAC/VLAN count 0", [&] { return quillo_aq_add_macvlan(hw(), 1, macvlan, 0, NULL); }, -5},
        {"MAC/VLAN no elements", [&] { return quillo_aq_add_macvlan(hw(), 1, NULL, 1, NULL); }, -5},
        {"MAC/VLAN no record", [&] { return quillo_aq_remove_macvlan(NULL, 1, macvlan, 1, NULL); }, -5},
        {"0252 count 0", [&] { return quillo_aq_cmd_0252(hw(), 1, buffer, 0, NULL); }, -5},
        {"0253 no elements", [&] { return quillo_aq_cmd_0253(hw(), 1, NULL, 1, NULL); }, -5},
        {"0255 second value 0", [&] { return quillo_aq_cmd_0255(hw(), TRUE, 0, 1, 1, NULL, NULL, NULL); },
         -5},
        {"0256 first value 0", [&] { return quillo_aq_cmd_0256(hw(), 0, 1, NULL, NULL, NULL); }, -5},
        {"0257 no list", [&] { return quillo_aq_cmd_0257(hw(), 1, 1, 2, NULL, NULL, NULL, NULL); }, -5},
        {"0257 count 0", [&] { return quillo_aq_cmd_0257(hw(), 1, 1, 0, list, NULL, NULL, NULL); }, -5},
        {"0258 first value 0", [&] { return quillo_aq_cmd_0258(hw(), 0, 1, NULL, NULL, NULL); }, -5},
        {"0259 first value 0", [&] { return quillo_aq_cmd_0259(hw(), 0, 1, 1, NULL, NULL, NULL); }, -5},
        {"cloud filters listed but missing", [&] { return quillo_aq_add_cloud_filters(hw(), 1, NULL, 2); },
         -5},
        {"large cloud filters listed but missing",
         [&] { return quillo_aq_remove_cloud_filters_big(hw(), 1, NULL, 1); }, -5},
        {"025F without a buffer", [&] { return quillo_aq_cmd_025f(hw(), five, NULL); }, -5},
        {"0260 type 1 without a list",
         [&] { return quillo_aq_cmd_0260(hw(), 1, 1, 0, 2, NULL, NULL, NULL, NULL, NULL); }, -5},
        {"0260 type 1 with count 0",
         [&] { return quillo_aq_cmd_0260(hw(), 1, 1, 0, 0, list, NULL, NULL, NULL, NULL); }, -5},
        {"0261 type 3 without a list",
         [&] { return quillo_aq_cmd_0261(hw(), 1, 3, 0, 2, NULL, NULL, NULL, NULL); }, -5},
        {"025F on the second generation",
         [&] {
             // The rows share one hardware record, so the generation is changed for this call
             // alone. The status is kept in a local so that the old value can be put back before
             // returning; otherwise the next row would run as second generation too.
             hw()->mac_type = QUILLO_MAC_G2;
             const quillo_status_code s = quillo_aq_cmd_025f(hw(), five, buffer);
             hw()->mac_type = QUILLO_MAC_G1;
             return s;
         },
         -11},
        {"025F on firmware 5",
         [&] {
             // Old firmware is told apart from the wrong generation by its status, -64 against
             // -11. The version is set back to 6 for the calls that follow the table.
             hw()->aq.fw_maj_ver = 5;
             const quillo_status_code s = quillo_aq_cmd_025f(hw(), five, buffer);
             hw()->aq.fw_maj_ver = 6;
             return s;
         },
         -64},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Clearing before each call makes the check for an empty list speak of this row alone,
        // whatever was recorded earlier.
        Model().clearCommands();
        EXPECT_EQ(row.call(), row.expected);
        EXPECT_TRUE(Commands().empty());
    }
    // The macvlan element was not marked by the refused add.
    EXPECT_EQ(macvlan[0].flags, 0);

    // A list longer than one buffer can carry is refused before anything is marked.
    std::vector<quillo_macvlan_element> huge(4096);
    // The first address gets the group bit, so a wrapper that marked elements before checking the
    // length would leave 0x0010 in its flags. At 16 bytes an element the list comes to 65536
    // bytes, against 528 for the 33 elements the wire table accepts.
    huge[0].mac_addr[0] = 0x01;
    Model().clearCommands();
    EXPECT_EQ(quillo_aq_add_macvlan(hw(), 1, huge.data(), 4096, NULL), QUILLO_STATUS_BAD_PARAMETER);
    // Flags still at 0 show that the length is checked first, so a refused caller keeps its array
    // as it was.
    EXPECT_EQ(huge[0].flags, 0);
    EXPECT_TRUE(Commands().empty());
}

// An address counts as a group address when the lowest bit of its first byte is set. That holds
// for 0x01 and 0xFF but not for 0x02, so broadcast is marked like multicast. The mark is written
// into the caller's own array, unlike the tunnel keys further down, which the caller gets back
// unchanged.
TEST_F(QuilloSwitch, GroupAddressesAreMarkedWhenAdded) {
    StartWithQueue();
    quillo_macvlan_element elements[3] = {};
    const u8 group[6] = {0x01, 0x00, 0x5E, 0x00, 0x00, 0x01};
    const u8 broadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const u8 unicast[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
    std::memcpy(elements[0].mac_addr, group, 6);
    std::memcpy(elements[1].mac_addr, unicast, 6);
    std::memcpy(elements[2].mac_addr, broadcast, 6);
    for (quillo_macvlan_element& e : elements) {
        // Starting from flags that are not zero shows that the mark is added to them and does not
        // replace them.
        e.flags = 0x0005;
    }
    // The copy has to be taken before the add, because the add changes elements and the removal
    // must start from unmarked ones.
    quillo_macvlan_element removed[3];
    std::memcpy(removed, elements, sizeof(removed));

    (void)quillo_aq_remove_macvlan(hw(), 0x200, removed, 3, NULL);
    // Element 0 holds a group address, so it is one that a removal would alter if it applied the
    // rule of the add.
    EXPECT_EQ(removed[0].flags, 0x0005) << "a removal sends the elements unchanged";

    (void)quillo_aq_add_macvlan(hw(), 0x200, elements, 3, NULL);
    // 0x0005 with the mark 0x0010 added gives 0x0015. The unicast element between the two group
    // addresses keeps 0x0005, so the rule is applied to each element by itself.
    EXPECT_EQ(elements[0].flags, 0x0015);
    EXPECT_EQ(elements[1].flags, 0x0005);
    EXPECT_EQ(elements[2].flags, 0x0015);
}

// The key the firmware was given for the last filter of the main VSI.
u32 LastCloudKey(u16 seid) {
    // The seid must belong to a VSI the model knows, since the pointer is followed without a
    // check; for an unknown seid the model returns a null pointer.
    const std::vector<std::vector<u8>>& filters = TheModel().vsi(seid)->cloud;
    if (filters.empty()) {
        // No row expects this value, so a filter that never arrived fails the comparison and does
        // not read past an empty list.
        return 0xFFFFFFFF;
    }
    const std::vector<u8>& f = filters.back();
    // The key is little-endian at bytes 32 to 35, so the bytes 00 56 34 12 read as 0x12345600. The
    // offset serves both filter sizes, because the large form begins with the plain element.
    return (u32)f[32] | (u32)f[33] << 8 | (u32)f[34] << 16 | (u32)f[35] << 24;
}

// Each row takes one key through the plain and the large form, first adding and then removing. The
// firmware must see the shifted key every time while the caller's structures keep the original.
TEST_F(QuilloSwitch, TunnelKeysOfTypeTwoAreShiftedForTheFirmwareOnly) {
    StartWithQueue();
    constexpr u16 kMainVsi = 512;
    // The flags select the tunnel type, key is what the caller stores, and sent is what the model
    // must hold after the add.
    struct Row {
        u16 flags;
        u32 key;
        u32 sent;
    };
    // The type is read from the bits starting at 0x0200: 0x0400 >> 9 is 2, 0x0200 >> 9 is 1 and
    // 0x008A >> 9 is 0. In 0x048A the lower bits must not hide type 2. Its key 0xABCDEF01 shifted
    // left by 8 in 32 bits leaves 0xCDEF0100.
    const Row rows[] = {
        {0x0400, 0x00123456, 0x12345600}, // type 2: the firmware takes the key in its upper 24 bits
        {0x0200, 0x00123456, 0x00123456}, // type 1
        {0x008A, 0x00123456, 0x00123456}, // type 0, the diagnostics' flags
        {0x048A, 0xABCDEF01, 0xCDEF0100}, // type 2 among other flag bits: the key's top byte is lost
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.flags);
        quillo_cloud_filter_element element{};
        element.flags = row.flags;
        element.tenant_id = row.key;
        quillo_cloud_filter_element_big big{};
        big.element.flags = row.flags;
        big.element.tenant_id = row.key;
        // A value beyond the embedded plain element, to show that preparing the key leaves the
        // rest of the large structure alone.
        big.general_fields[0] = 0x5A;

        ASSERT_EQ(quillo_aq_add_cloud_filters(hw(), kMainVsi, &element, 1), QUILLO_STATUS_OK);
        // The helper reads the newest filter, so it has to be called after each add and before the
        // next one.
        EXPECT_EQ(LastCloudKey(kMainVsi), row.sent);
        ASSERT_EQ(quillo_aq_add_cloud_filters_big(hw(), kMainVsi, &big, 1), QUILLO_STATUS_OK);
        EXPECT_EQ(LastCloudKey(kMainVsi), row.sent);
        EXPECT_EQ(element.tenant_id, row.key) << "the caller's array keeps its key";
        EXPECT_EQ(big.element.tenant_id, row.key);
        EXPECT_EQ(big.general_fields[0], 0x5A);

        // The same arrays remove what they added: the firmware is given the same keys again.
        EXPECT_EQ(quillo_aq_remove_cloud_filters_big(hw(), kMainVsi, &big, 1), QUILLO_STATUS_OK);
        // Had an add left its shifted key in the array, this removal would shift it again,
        // 0x12345600 to 0x34560000, and would no longer name the filter that was added.
        EXPECT_EQ(quillo_aq_remove_cloud_filters(hw(), kMainVsi, &element, 1), QUILLO_STATUS_OK);
        // The list must be empty here for the next row, and also for the count of exactly three
        // after the loop.
        EXPECT_TRUE(Model().vsi(kMainVsi)->cloud.empty());
        EXPECT_EQ(element.tenant_id, row.key);
    }
    // Every element of a list is prepared, not only the first.
    quillo_cloud_filter_element_big list[3] = {};
    // Keys 1, 2 and 3 differ, so an element that was skipped or prepared twice shows up at its own
    // index.
    for (u32 i = 0; i < 3; i++) {
        list[i].element.flags = 0x0400;
        list[i].element.tenant_id = i + 1;
    }
    ASSERT_EQ(quillo_aq_add_cloud_filters_big(hw(), kMainVsi, list, 3), QUILLO_STATUS_OK);
    const std::vector<std::vector<u8>>& filters = Model().vsi(kMainVsi)->cloud;
    ASSERT_EQ(filters.size(), 3u);
    for (u32 i = 0; i < 3; i++) {
        // A shift by 8 moves the low byte of the key from byte 32 to byte 33, so key 2 is sent as
        // 0x00000200 and byte 33 holds 2.
        EXPECT_EQ(filters[i][33], i + 1) << "key " << i + 1 << " shifted by 8";
        EXPECT_EQ(list[i].element.tenant_id, i + 1);
    }
}

// The receive-only bit 0x8000 depends on the API version. Below 1.5 it appears in neither word.
// From 1.5 on it is in the change mask each time, but in the state only when the mode is switched
// on and receive-only is asked for.
TEST_F(QuilloSwitch, UnicastPromiscuousFormsByApiVersion) {
    struct Row {
        const char* api;
        BOOLEAN on;
        BOOLEAN rxOnly;
        u16 state;
        u16 changed;
    };
    // At 1.5 the row that is on without receive-only sends state 0x0001 with mask 0x8001, which
    // clears a receive-only setting left from before. Switching off sends state 0 even though
    // receive-only is passed as TRUE. Version 1.9 shows that the rule holds for later versions and
    // not for 1.5 alone.
    const Row rows[] = {
        {"1.4", TRUE, TRUE, 0x0001, 0x0001},  {"1.4", FALSE, TRUE, 0x0000, 0x0001},
        {"1.5", TRUE, TRUE, 0x8001, 0x8001},  {"1.5", TRUE, FALSE, 0x0001, 0x8001},
        {"1.5", FALSE, TRUE, 0x0000, 0x8001}, {"1.9", TRUE, TRUE, 0x8001, 0x8001},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string("API ") + row.api + (row.on ? " on" : " off") +
                     (row.rxOnly ? " rx-only" : ""));
        // The version is part of the model's configuration, so each row starts again with its own,
        // and the single 0x0254 expected below is the one this row sent.
        StartWithQueue(std::string("api_version = \"") + row.api + "\"");
        // The firmware refuses the receive-only bit below API 1.5: every form here is taken.
        EXPECT_EQ(quillo_aq_set_vsi_unicast_promiscuous(hw(), 512, row.on, NULL, row.rxOnly),
                  QUILLO_STATUS_OK);
        const std::vector<CommandRecord> sent = CommandsOf(0x0254);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(Get16(sent[0], 16), row.state);
        EXPECT_EQ(Get16(sent[0], 18), row.changed);
        EXPECT_EQ(Get16(sent[0], 20), 512);
        // Without a VLAN the whole field stays zero, including the 0x8000 that the per-VLAN forms
        // add.
        EXPECT_EQ(Get16(sent[0], 22), 0);
    }
    // The other single-mode forms carry only their own bit.
    StartWithQueue();
    (void)quillo_aq_set_vsi_multicast_promiscuous(hw(), 0x200, TRUE, NULL);
    (void)quillo_aq_set_vsi_broadcast(hw(), 0x200, FALSE, NULL);
    // The records come in the order of the calls, multicast on and then broadcast off. The second
    // therefore has state 0 and only 0x0004 in its mask.
    const std::vector<CommandRecord> sent = CommandsOf(0x0254);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(Get16(sent[0], 16), 0x0002);
    EXPECT_EQ(Get16(sent[0], 18), 0x0002);
    EXPECT_EQ(Get16(sent[1], 16), 0x0000);
    EXPECT_EQ(Get16(sent[1], 18), 0x0004);
}

// Some wrappers write their outputs although they return an error. Callers may rely on that, so
// each part fills the outputs with recognisable values first and then checks which of them were
// replaced.
TEST_F(QuilloSwitch, ResultsAfterAFailure) {
    // The VSI update reports the counts also when the firmware refuses the seid.
    StartWithQueue();
    quillo_vsi_context context{};
    context.seid = 0x3FF;
    // 0xFFFF stands for not written. The checks ask only that it is gone, without fixing the
    // counts the model reports.
    context.vsis_allocated = 0xFFFF;
    context.vsis_unallocated = 0xFFFF;
    EXPECT_EQ(quillo_aq_update_vsi_params(hw(), &context, NULL), QUILLO_STATUS_AQ_ERROR);
    EXPECT_NE(context.vsis_allocated, 0xFFFF);
    EXPECT_NE(context.vsis_unallocated, 0xFFFF);

    // 0x0260 fills its outputs when the firmware answers 16, and only then among the failures.
    for (const u16 code : {u16{16}, u16{14}}) {
        // The model is told to answer 0x0260 with the given code. Both codes come back as the same
        // general error, so the outputs are the only difference the test can see between 16 and
        // 14.
        SCOPED_TRACE(code);
        StartWithQueue("aq_fault = \"retval\"\naq_fault_opcode = 0x0260\naq_fault_retval = " +
                       std::to_string(code));
        u16 list[2] = {5, 6};
        u16 r1 = 0xFFFF, r2 = 0xFFFF, r3 = 0xFFFF;
        EXPECT_EQ(quillo_aq_cmd_0260(hw(), 0x200, 1, 0x77, 2, list, NULL, &r1, &r2, &r3),
                  QUILLO_STATUS_AQ_ERROR);
        if (code == 16) {
            // The outputs match what the request carried at offsets 18, 20 and 22: type 1, count 2
            // and the value 0x77.
            EXPECT_EQ(r1, 1);
            EXPECT_EQ(r2, 2);
            EXPECT_EQ(r3, 0x77);
        } else {
            // With any other failure the caller's variables must keep what they held, so 14 leaves
            // all three at 0xFFFF.
            EXPECT_EQ(r1, 0xFFFF);
            EXPECT_EQ(r2, 0xFFFF);
            EXPECT_EQ(r3, 0xFFFF);
        }
    }

    // 0x025F copies the buffer's first half over its second whatever the firmware says.
    StartWithQueue("aq_fault = \"retval\"\naq_fault_opcode = 0x025F\naq_fault_retval = 14");
    u8 buffer[64];
    for (u32 i = 0; i < 64; i++) {
        // Every byte starts out different, so the copy is visible: byte 32 goes from 32 to 0 and
        // byte 63 from 63 to 31.
        buffer[i] = (u8)i;
    }
    const u8 five[5] = {1, 2, 3, 4, 5};
    EXPECT_EQ(quillo_aq_cmd_025f(hw(), five, buffer), QUILLO_STATUS_AQ_ERROR);
    for (u32 i = 0; i < 32; i++) {
        EXPECT_EQ(buffer[32 + i], i);
    }
}

// Here the effect is read from the model's state and not from the descriptors. The steps share one
// start of the model and build on each other, so moving one can change the counts and topology
// that later steps expect.
TEST_F(QuilloSwitch, TheFirmwareKeepsWhatTheWrappersSend) {
    StartWithQueue();
    constexpr u16 kPort = 2, kPf = 16, kMainVsi = 512;

    // A VSI under the PF: its seid, number and the counts come back; the firmware keeps what was sent.
    quillo_vsi_context vsi{};
    vsi.uplink_seid = kPf;
    vsi.connection_type = 1;
    vsi.vf_num = 3;
    vsi.flags = 0x40;
    vsi.info[0] = 0x5A;
    ASSERT_EQ(quillo_aq_add_vsi(hw(), &vsi, NULL), QUILLO_STATUS_OK);
    EXPECT_NE(vsi.seid, 0);
    EXPECT_NE(vsi.seid, kMainVsi);
    EXPECT_NE(vsi.vsis_allocated, 0);
    // The pointer refers to the model's own entry and is used only before the VSI is deleted
    // further down; after that the model must return a null pointer for this seid.
    hwasim::quillo::VsiState* added = Model().vsi(vsi.seid);
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->vf, 3);
    EXPECT_EQ(added->connection, 1);
    EXPECT_EQ(added->flags, 0x40);
    EXPECT_EQ(added->properties[0], 0x5A);

    // A VEB between the port and the main VSI, what the firmware says of it, and its removal.
    u16 veb = 0;
    ASSERT_EQ(quillo_aq_add_veb(hw(), kPort, kMainVsi, 1, TRUE, &veb, FALSE, NULL), QUILLO_STATUS_OK);
    EXPECT_NE(veb, 0);
    u16 uplink = 0;
    // Starting at TRUE, with uplink at 0, means that both results below must really have been
    // written by the query.
    BOOLEAN floating = TRUE;
    ASSERT_EQ(quillo_aq_get_veb_parameters(hw(), veb, &uplink, &floating, NULL, NULL, NULL, NULL),
              QUILLO_STATUS_OK);
    EXPECT_EQ(uplink, kPort);
    EXPECT_FALSE(floating);
    // The VEB goes and gives the main VSI back to the port; the main VSI stays while the PF hangs from it.
    EXPECT_EQ(quillo_aq_delete_element(hw(), veb, NULL), QUILLO_STATUS_OK);
    EXPECT_EQ(quillo_aq_delete_element(hw(), kMainVsi, NULL), QUILLO_STATUS_BUSY) << "the PF hangs from it";
    EXPECT_EQ(quillo_aq_delete_element(hw(), vsi.seid, NULL), QUILLO_STATUS_OK);
    EXPECT_EQ(Model().vsi(vsi.seid), nullptr);
    // A second delete of the same seid fails because the element is gone. The general error sets
    // it apart from the busy status given for an element that still has something attached.
    EXPECT_EQ(quillo_aq_delete_element(hw(), vsi.seid, NULL), QUILLO_STATUS_AQ_ERROR);

    // MAC/VLAN entries as the firmware took them: the group address marked, 33 elements in a large buffer.
    quillo_macvlan_element pair[2] = {};
    const u8 group[6] = {0x01, 0x00, 0x5E, 0x00, 0x00, 0x01};
    const u8 unicast[6] = {0x02, 0x00, 0x00, 0x00, 0x01, 0x01};
    std::memcpy(pair[0].mac_addr, group, 6);
    std::memcpy(pair[1].mac_addr, unicast, 6);
    pair[0].flags = pair[1].flags = 0x0005;
    ASSERT_EQ(quillo_aq_add_macvlan(hw(), kMainVsi, pair, 2, NULL), QUILLO_STATUS_OK);
    std::vector<quillo_macvlan_element> many = MacVlanElements(33);
    ASSERT_EQ(quillo_aq_add_macvlan(hw(), kMainVsi, many.data(), 33, NULL), QUILLO_STATUS_OK);
    const std::vector<hwasim::quillo::MacVlanEntry>& table = Model().vsi(kMainVsi)->macVlan;
    // The two adds accumulate, 2 + 33 = 35, and entries keep the order in which they were sent.
    ASSERT_EQ(table.size(), 35u);
    EXPECT_EQ(table[0].flags, 0x0015);
    EXPECT_EQ(table[1].flags, 0x0005);
    // Index 34 is the last of the 33 elements, since 34 - 2 = 32, and that is also its last
    // address byte. It proves that the whole large buffer arrived.
    EXPECT_EQ(table[34].mac[5], 32);
    // Count 1 removes only the first of the pair, the group address. Its flags already hold the
    // mark from the add, and the removal sends them as they stand.
    ASSERT_EQ(quillo_aq_remove_macvlan(hw(), kMainVsi, pair, 1, NULL), QUILLO_STATUS_OK);
    EXPECT_EQ(Model().vsi(kMainVsi)->macVlan.size(), 34u);

    // Promiscuous bits, plain and per VLAN.
    ASSERT_EQ(quillo_aq_set_vsi_broadcast(hw(), kMainVsi, TRUE, NULL), QUILLO_STATUS_OK);
    ASSERT_EQ(quillo_aq_set_vsi_unicast_promiscuous(hw(), kMainVsi, TRUE, NULL, TRUE), QUILLO_STATUS_OK);
    ASSERT_EQ(quillo_aq_set_vsi_multicast_promiscuous_on_vlan(hw(), kMainVsi, TRUE, 5, NULL),
              QUILLO_STATUS_OK);
    // Broadcast 0x0004, unicast 0x0001 and receive-only 0x8000 add up to 0x8005. The second call
    // must not clear the broadcast bit, which its mask does not name.
    EXPECT_EQ(Model().vsi(kMainVsi)->promiscuous, 0x8005);
    // The multicast bit is kept under VLAN 5, without the 0x8000 that marks the field on the wire,
    // and must not appear in the plain bits checked above.
    EXPECT_EQ(Model().vsi(kMainVsi)->vlanPromiscuous[5], 0x0002);

    // A type-2 cloud filter reaches the firmware with its key in the upper 24 bits.
    quillo_cloud_filter_element cloud{};
    cloud.flags = 0x0400;
    cloud.tenant_id = 0x00123456;
    cloud.queue_number = 1;
    ASSERT_EQ(quillo_aq_add_cloud_filters(hw(), kMainVsi, &cloud, 1), QUILLO_STATUS_OK);
    const std::vector<std::vector<u8>>& filters = Model().vsi(kMainVsi)->cloud;
    ASSERT_EQ(filters.size(), 1u);
    ASSERT_EQ(filters[0].size(), 64u);
    EXPECT_EQ((u32)filters[0][32] | (u32)filters[0][33] << 8 | (u32)filters[0][34] << 16 |
                  (u32)filters[0][35] << 24,
              0x12345600u);

    // Port parameters and switch settings.
    ASSERT_EQ(quillo_aq_set_port_parameters(hw(), kMainVsi, TRUE, TRUE, FALSE, NULL), QUILLO_STATUS_OK);
    // The three booleans map to bits 1, 2 and 4, so TRUE, TRUE, FALSE gives 3.
    EXPECT_EQ(Model().portParameters().bits, 3);
    EXPECT_EQ(Model().portParameters().seid, kMainVsi);
    // The tag is not an argument of the switch config call. The wrapper takes it from the hardware
    // record, so it has to be set before the call.
    hw()->switch_tag = 0x8100;
    ASSERT_EQ(quillo_aq_set_switch_config(hw(), 1, 2, 3, NULL), QUILLO_STATUS_OK);
    EXPECT_EQ(Model().switchSettings().tags[0], 0x8100);
    EXPECT_EQ(Model().switchSettings().third, 3);
}

} // namespace
