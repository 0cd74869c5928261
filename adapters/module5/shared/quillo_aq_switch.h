// Admin-queue switch, VSI and filter commands the glue needs at open and for the PF's filters: the switch
// configuration a page at a time, a VSI's parameters, and the ethertype filters.
#pragma once
#include "quillo_type.h"

#define QUILLO_AQC_GET_SWITCH_CONFIG 0x0200u
#define QUILLO_AQC_GET_VSI_PARAMS 0x0212u
#define QUILLO_AQC_ADD_ETHERTYPE_FILTER 0x025Au
#define QUILLO_AQC_REMOVE_ETHERTYPE_FILTER 0x025Bu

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
