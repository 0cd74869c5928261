// Admin-queue switch, VSI and filter commands: the firmware's switch elements (ports, VEBs, VSIs) named by
// 16-bit seids, listed a page at a time; VSIs and VEBs added, changed and removed; a VSI's promiscuous
// modes; its MAC/VLAN, ethertype and cloud filters; the port parameters. Every wrapper follows
// quillo_aq_cmd.h (-5 before anything is sent for a missing mandatory argument).
#pragma once
#include "quillo_type.h"

#define QUILLO_AQC_GET_SWITCH_CONFIG 0x0200u
#define QUILLO_AQC_CMD_0201 0x0201u
#define QUILLO_AQC_CMD_0202 0x0202u
#define QUILLO_AQC_SET_PORT_PARAMETERS 0x0203u
#define QUILLO_AQC_CMD_0204 0x0204u
#define QUILLO_AQC_SET_SWITCH_CONFIG 0x0205u
#define QUILLO_AQC_ADD_VSI 0x0210u
#define QUILLO_AQC_UPDATE_VSI_PARAMS 0x0211u
#define QUILLO_AQC_GET_VSI_PARAMS 0x0212u
#define QUILLO_AQC_CMD_0220 0x0220u
#define QUILLO_AQC_ADD_VEB 0x0230u
#define QUILLO_AQC_GET_VEB_PARAMETERS 0x0232u
#define QUILLO_AQC_DELETE_ELEMENT 0x0243u
#define QUILLO_AQC_ADD_MACVLAN 0x0250u
#define QUILLO_AQC_REMOVE_MACVLAN 0x0251u
#define QUILLO_AQC_CMD_0252 0x0252u
#define QUILLO_AQC_CMD_0253 0x0253u
#define QUILLO_AQC_SET_VSI_PROMISC_MODES 0x0254u
#define QUILLO_AQC_CMD_0255 0x0255u
#define QUILLO_AQC_CMD_0256 0x0256u
#define QUILLO_AQC_CMD_0257 0x0257u
#define QUILLO_AQC_CMD_0258 0x0258u
#define QUILLO_AQC_CMD_0259 0x0259u
#define QUILLO_AQC_ADD_ETHERTYPE_FILTER 0x025Au
#define QUILLO_AQC_REMOVE_ETHERTYPE_FILTER 0x025Bu
#define QUILLO_AQC_ADD_CLOUD_FILTERS 0x025Cu
#define QUILLO_AQC_REMOVE_CLOUD_FILTERS 0x025Du
#define QUILLO_AQC_CMD_025E 0x025Eu
#define QUILLO_AQC_CMD_025F 0x025Fu
#define QUILLO_AQC_CMD_0260 0x0260u
#define QUILLO_AQC_CMD_0261 0x0261u

// The switch-configuration reply: a header whose first two words are the elements in this reply and the
// total, then one element per entry. In an element, byte 0 is its type, bytes 2-3 its seid and bytes 4-5
// the seid it is connected to.
#define QUILLO_SWITCH_CONFIG_HEADER_BYTES 16u
#define QUILLO_SWITCH_ELEMENT_BYTES 16u
#define QUILLO_SWITCH_ELEMENT_TYPE_BYTE 0u
#define QUILLO_SWITCH_ELEMENT_SEID_BYTE 2u
#define QUILLO_SWITCH_ELEMENT_UPLINK_BYTE 4u

// A VSI's parameters as the VSI commands carry them; the properties travel as the command buffer in the
// firmware's 128-byte format.
#define QUILLO_VSI_PROPERTIES_BYTES 128u
struct quillo_vsi_context {
    u16 seid;
    u16 uplink_seid;
    u16 vsi_number;
    u16 vsis_allocated;
    u16 vsis_unallocated;
    u16 flags;
    u8 pf_num;
    u8 vf_num;
    u8 connection_type;
    u8 info[QUILLO_VSI_PROPERTIES_BYTES];
};

// VSI properties: the sections an update carries (bytes 0-1), the switch flags (bytes 2-3).
#define QUILLO_VSI_PROP_VALID_SECTIONS_BYTE 0u
#define QUILLO_VSI_PROP_SWITCH_FLAGS_BYTE 2u
#define QUILLO_VSI_PROP_QUEUE_MAPPING_BYTE 62u
// Loopback of a VSI's traffic through the switch: the switch and security sections, bit 0 of byte 6 and
// the switch flag that lets the VSI's frames come back to it.
#define QUILLO_VSI_PROP_LOOPBACK_SECTIONS 0x0003u
#define QUILLO_VSI_PROP_LOOPBACK_BYTE 6u
#define QUILLO_VSI_PROP_LOOPBACK_BIT 0x01u
#define QUILLO_VSI_SWITCH_FLAG_LOOPBACK 0x4000u
// The switch section alone, and the switch flag that marks the VSI's traffic as looped through a VEB.
#define QUILLO_VSI_PROP_SWITCH_SECTION 0x0001u
#define QUILLO_VSI_SWITCH_FLAG_VEB 0x2000u
// The word a transmit queue's context takes from its VSI (10 bits of it).
#define QUILLO_VSI_PROP_TX_QUEUE_WORD_BYTE 96u

// A MAC/VLAN filter element (0x0250, 0x0251).
struct quillo_macvlan_element {
    u8 mac_addr[6];
    u16 vlan_tag;
    u16 flags;
    u16 queue_number;
    u32 reserved;
};
static_assert(sizeof(quillo_macvlan_element) == 16, "the firmware's element");
#define QUILLO_MACVLAN_PERFECT_MATCH 0x0001u
#define QUILLO_MACVLAN_IGNORE_VLAN 0x0004u
#define QUILLO_MACVLAN_GROUP_ADDRESS 0x0010u // added by the wrapper for group addresses

// A cloud filter element (0x025C, 0x025D), and the large form that carries 64 more bytes unchanged.
struct quillo_cloud_filter_element {
    u8 outer_mac[6];
    u8 inner_mac[6];
    u16 inner_vlan;
    u8 ip_address[16];
    u16 flags; // bits 12-9 the tunnel type
    u32 tenant_id;
    u8 reserved1[4];
    u16 queue_number;
    u8 reserved2[22];
};
static_assert(sizeof(quillo_cloud_filter_element) == 64, "the firmware's element");
struct quillo_cloud_filter_element_big {
    quillo_cloud_filter_element element;
    u8 general_fields[64];
};
static_assert(sizeof(quillo_cloud_filter_element_big) == 128, "the firmware's large element");
#define QUILLO_CLOUD_FILTER_TUNNEL_TYPE_SHIFT 9u
#define QUILLO_CLOUD_FILTER_TUNNEL_TYPE_MASK 0x1E00u
// The tunnel type whose key the firmware takes in its upper 24 bits.
#define QUILLO_CLOUD_FILTER_TUNNEL_TYPE_KEY_SHIFTED 2u

// Promiscuous bits of 0x0254 (state and which bits change).
#define QUILLO_PROMISC_UNICAST 0x0001u
#define QUILLO_PROMISC_MULTICAST 0x0002u
#define QUILLO_PROMISC_BROADCAST 0x0004u
#define QUILLO_PROMISC_FLAG_0008 0x0008u
#define QUILLO_PROMISC_FLAG_0010 0x0010u
#define QUILLO_PROMISC_RX_ONLY 0x8000u // unicast promiscuous for receive only (API 1.5 and later)
#define QUILLO_PROMISC_VLAN_VALID 0x8000u

// 0x0200: one page of the switch configuration into `buffer` (`size` bytes), from *startSeid; the seid the
// next page starts at comes back in *startSeid whatever the status.
quillo_status_code quillo_aq_get_switch_config(quillo_hw* hw, void* buffer, u16 size, u16* startSeid,
                                               quillo_asq_cmd_details* details);
// 0x0212: the parameters of the VSI `context->seid` into the context.
quillo_status_code quillo_aq_get_vsi_params(quillo_hw* hw, quillo_vsi_context* context);
// 0x025A (add) / 0x025B (remove): an ethertype filter on VSI `seid` (-5 for seid 0), with a MAC address when
// one is given; the four result words go to `results` when given.
quillo_status_code quillo_aq_add_rem_ethertype_filter(quillo_hw* hw, const u8* mac, u16 ethertype, u16 flags,
                                                      u16 seid, u16 queue, BOOLEAN add, u16* results,
                                                      quillo_asq_cmd_details* details);

// 0x0201: -5 for a zero first value or a NULL output.
quillo_status_code quillo_aq_cmd_0201(quillo_hw* hw, u16 first, u16 second, u16* result,
                                      quillo_asq_cmd_details* details);
// 0x0202: -5 for a zero first value.
quillo_status_code quillo_aq_cmd_0202(quillo_hw* hw, u16 first, u16 second, u16 third,
                                      quillo_asq_cmd_details* details);
// 0x0203: bits 0-2 of the parameters from the three booleans, and a VSI seid.
quillo_status_code quillo_aq_set_port_parameters(quillo_hw* hw, u16 seid, BOOLEAN bit0, BOOLEAN bit1,
                                                 BOOLEAN bit2, quillo_asq_cmd_details* details);
// 0x0204: `count` 16-byte entries into `buffer` (-5 for none); byte 16 of the answer into `result`.
quillo_status_code quillo_aq_cmd_0204(quillo_hw* hw, void* buffer, u16 count, u8* result,
                                      quillo_asq_cmd_details* details);
// 0x0205: with QUILLO_FLAG_SWITCH_TAG_VALUES also the record's three switch tag values.
quillo_status_code quillo_aq_set_switch_config(quillo_hw* hw, u16 first, u16 second, u8 third,
                                               quillo_asq_cmd_details* details);
// 0x0210: a VSI under `context->uplink_seid`; its seid, number and the in-use/free counts come back.
quillo_status_code quillo_aq_add_vsi(quillo_hw* hw, quillo_vsi_context* context,
                                     quillo_asq_cmd_details* details);
// 0x0211: the properties of VSI `context->seid`; the in-use/free counts come back whatever the status.
quillo_status_code quillo_aq_update_vsi_params(quillo_hw* hw, quillo_vsi_context* context,
                                               quillo_asq_cmd_details* details);
// 0x0220 (no details): -5 for a zero third value.
quillo_status_code quillo_aq_cmd_0220(quillo_hw* hw, u16 first, u16 second, u16 third, u16* result);
// 0x0230: the seids both zero or both non-zero (-5 else); the new VEB's seid into `vebSeid` (optional).
quillo_status_code quillo_aq_add_veb(quillo_hw* hw, u16 uplinkSeid, u16 downlinkSeid, u8 tcMap, BOOLEAN mode,
                                     u16* vebSeid, BOOLEAN statistics, quillo_asq_cmd_details* details);
// 0x0232: -5 for seid 0; every output optional.
quillo_status_code quillo_aq_get_veb_parameters(quillo_hw* hw, u16 seid, u16* first, BOOLEAN* flag,
                                                u16* third, u16* fourth, u16* fifth,
                                                quillo_asq_cmd_details* details);
// 0x0243: removes a VEB or VSI; -5 for seid 0.
quillo_status_code quillo_aq_delete_element(quillo_hw* hw, u16 seid, quillo_asq_cmd_details* details);
// 0x0250 / 0x0251: `count` elements on VSI `seid` (-5 for none). Adding marks group addresses with
// QUILLO_MACVLAN_GROUP_ADDRESS in the caller's array first.
quillo_status_code quillo_aq_add_macvlan(quillo_hw* hw, u16 seid, quillo_macvlan_element* elements, u16 count,
                                         quillo_asq_cmd_details* details);
quillo_status_code quillo_aq_remove_macvlan(quillo_hw* hw, u16 seid, quillo_macvlan_element* elements,
                                            u16 count, quillo_asq_cmd_details* details);
// 0x0252 / 0x0253: `count` 8-byte elements (-5 for none).
quillo_status_code quillo_aq_cmd_0252(quillo_hw* hw, u16 value, void* elements, u8 count,
                                      quillo_asq_cmd_details* details);
quillo_status_code quillo_aq_cmd_0253(quillo_hw* hw, u16 value, void* elements, u8 count,
                                      quillo_asq_cmd_details* details);

// 0x0254, the promiscuous modes of VSI `seid`. The receive-only unicast form needs API 1.5 or later and
// is sent as plain unicast before.
quillo_status_code quillo_aq_set_vsi_unicast_promiscuous(quillo_hw* hw, u16 seid, BOOLEAN on,
                                                         quillo_asq_cmd_details* details, BOOLEAN rxOnly);
quillo_status_code quillo_aq_set_vsi_multicast_promiscuous(quillo_hw* hw, u16 seid, BOOLEAN on,
                                                           quillo_asq_cmd_details* details);
quillo_status_code quillo_aq_set_vsi_broadcast(quillo_hw* hw, u16 seid, BOOLEAN on,
                                               quillo_asq_cmd_details* details);
quillo_status_code quillo_aq_set_vsi_full_promiscuous(quillo_hw* hw, u16 seid, BOOLEAN on,
                                                      quillo_asq_cmd_details* details);
quillo_status_code quillo_aq_set_vsi_promisc_flag_0008(quillo_hw* hw, u16 seid,
                                                       quillo_asq_cmd_details* details);
quillo_status_code quillo_aq_clear_vsi_promisc_flag_0008(quillo_hw* hw, u16 seid,
                                                         quillo_asq_cmd_details* details);
quillo_status_code quillo_aq_set_vsi_promisc_flag_0010(quillo_hw* hw, u16 seid, BOOLEAN on,
                                                       quillo_asq_cmd_details* details);
quillo_status_code quillo_aq_set_vsi_unicast_promiscuous_on_vlan(quillo_hw* hw, u16 seid, BOOLEAN on,
                                                                 u16 vlan, quillo_asq_cmd_details* details);
quillo_status_code quillo_aq_set_vsi_multicast_promiscuous_on_vlan(quillo_hw* hw, u16 seid, BOOLEAN on,
                                                                   u16 vlan, quillo_asq_cmd_details* details);
quillo_status_code quillo_aq_set_vsi_broadcast_on_vlan(quillo_hw* hw, u16 seid, BOOLEAN on, u16 vlan,
                                                       quillo_asq_cmd_details* details);

// 0x0255: -5 for a zero second value; with `extended` also the first and fourth words. Both outputs optional.
quillo_status_code quillo_aq_cmd_0255(quillo_hw* hw, BOOLEAN extended, u16 second, u16 third, u16 fourth,
                                      u16* result1, u16* result2, quillo_asq_cmd_details* details);
// 0x0256 / 0x0258: -5 for a zero first value. Both outputs optional.
quillo_status_code quillo_aq_cmd_0256(quillo_hw* hw, u16 first, u16 second, u16* result1, u16* result2,
                                      quillo_asq_cmd_details* details);
quillo_status_code quillo_aq_cmd_0258(quillo_hw* hw, u16 first, u16 second, u16* result1, u16* result2,
                                      quillo_asq_cmd_details* details);
// 0x0257: a list of `count` words to the firmware; -5 for a zero first value, a zero count or no list.
quillo_status_code quillo_aq_cmd_0257(quillo_hw* hw, u16 first, u16 second, u8 count, u16* list, u16* result1,
                                      u16* result2, quillo_asq_cmd_details* details);
// 0x0259: -5 for a zero first value.
quillo_status_code quillo_aq_cmd_0259(quillo_hw* hw, u16 first, u16 second, u16 third, u16* result1,
                                      u16* result2, quillo_asq_cmd_details* details);

// Shifts the key of every element of tunnel type 2 left by 8 bits, in place (the firmware takes that
// type's key in its upper 24 bits).
void quillo_prepare_cloud_filter_keys(quillo_cloud_filter_element* elements, u8 count);
// 0x025C / 0x025D (no details): `count` elements on VSI `seid`, each key prepared for the command; the
// caller's array keeps its own keys, so the same array sent again (a retry, a removal) sends the same
// filters. -5 for elements missing while count is not 0.
quillo_status_code quillo_aq_add_cloud_filters(quillo_hw* hw, u16 seid, quillo_cloud_filter_element* elements,
                                               u8 count);
quillo_status_code quillo_aq_add_cloud_filters_big(quillo_hw* hw, u16 seid,
                                                   quillo_cloud_filter_element_big* elements, u8 count);
quillo_status_code quillo_aq_remove_cloud_filters(quillo_hw* hw, u16 seid,
                                                  quillo_cloud_filter_element* elements, u8 count);
quillo_status_code quillo_aq_remove_cloud_filters_big(quillo_hw* hw, u16 seid,
                                                      quillo_cloud_filter_element_big* elements, u8 count);
// 0x025E.
quillo_status_code quillo_aq_cmd_025e(quillo_hw* hw, quillo_asq_cmd_details* details);
// 0x025F (no details): five bytes and a 64-byte buffer; -11 on a second-generation PF, -64 before firmware
// 6.0. After the command, whatever its status, bytes 0-31 of the buffer are copied over bytes 32-63.
#define QUILLO_CMD_025F_BUFFER_BYTES 64u
quillo_status_code quillo_aq_cmd_025f(quillo_hw* hw, const u8* bytes, u8* buffer);
// 0x0260 / 0x0261 through one sender: an optional list of `count` words. The outputs (optional) are filled
// on success and also when the firmware answered code 16.
quillo_status_code quillo_aq_send_element_list(quillo_hw* hw, u16 opcode, u16 seid, u16 type, u16 value,
                                               u16 count, u16* list, quillo_asq_cmd_details* details,
                                               u16* result1, u16* result2, u16* result3);
// Types 4 and 5 need no list; any other needs a non-zero count and a list (-5).
quillo_status_code quillo_aq_cmd_0260(quillo_hw* hw, u16 first, u16 type, u16 value, u16 count, u16* list,
                                      quillo_asq_cmd_details* details, u16* result1, u16* result2,
                                      u16* result3);
// Type 3 needs a non-zero count and a list (-5).
quillo_status_code quillo_aq_cmd_0261(quillo_hw* hw, u16 first, u16 type, u16 value, u16 count, u16* list,
                                      quillo_asq_cmd_details* details, u16* result1, u16* result2);
