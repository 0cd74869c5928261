// The device's and the PCI function's capabilities: read the firmware's lists, parse them into the two
// records of lorvo_hw, print the function record.
#pragma once
#include "lorvo_type.h"

#define LORVO_AQC_OPC_LIST_FUNC_CAPS 0x000Au
#define LORVO_AQC_OPC_LIST_DEV_CAPS 0x000Bu

// One capability element as the firmware lists it (little-endian).
#pragma pack(push, 1)
struct lorvo_aqc_list_caps_elem {
    u16 cap;
    u8 major_ver;
    u8 minor_ver;
    u32 number;
    u32 logical_id;
    u32 phys_id;
    u8 rsvd[16];
};
#pragma pack(pop)
static_assert(sizeof(lorvo_aqc_list_caps_elem) == 32, "a capability element is 32 bytes");

// Capability ids the parse knows.
#define LORVO_CAPS_SWITCH_MODE 1u
#define LORVO_CAPS_MNG_MODE 2u
#define LORVO_CAPS_OS2BMC 4u
#define LORVO_CAPS_VALID_FUNCTIONS 5u
#define LORVO_CAPS_WOL_PROXY 8u
#define LORVO_CAPS_EVB_802_1_QBG 21u
#define LORVO_CAPS_EVB_802_1_QBH 22u
#define LORVO_CAPS_VSI 23u
#define LORVO_CAPS_DCB 24u
#define LORVO_CAPS_ISCSI 34u
#define LORVO_CAPS_RSS 64u
#define LORVO_CAPS_RXQS 65u
#define LORVO_CAPS_TXQS 66u
#define LORVO_CAPS_MSIX 67u
#define LORVO_CAPS_1588 70u
#define LORVO_CAPS_MAX_MTU 71u
#define LORVO_CAPS_NVM_VER 72u
#define LORVO_CAPS_LED 97u
#define LORVO_CAPS_SDP 98u
#define LORVO_CAPS_WR_CSR_PROT 100u
#define LORVO_CAPS_INLINE_IPSEC 112u
#define LORVO_CAPS_NUM_ENABLED_PORTS 114u
#define LORVO_CAPS_EXT_FLAGS 128u
#define LORVO_CAPS_CEM 242u

// Elements asked for on the first read, and the VSIs the device shares among its functions.
#define LORVO_CAPS_FIRST_COUNT 80u
#define LORVO_CAPS_TOTAL_VSI 768u

// Device capabilities, then function capabilities; the first failure is returned.
lorvo_status lorvo_read_all_caps(lorvo_hw* hw);
// One list (opcode 0x000A or 0x000B): one retry with the element count the firmware asks for; -11 when
// the buffer cannot be had, -100 when the firmware refuses the second size too.
lorvo_status lorvo_read_caps_list(lorvo_hw* hw, u16 opcode);
// Sends the list command with `buf` and stores the parsed elements (the count the firmware reports is
// clamped to the buffer); on a refusal with "out of memory" `*cap_count` is the count the firmware needs.
// -1 for another opcode.
lorvo_status lorvo_aq_get_caps_list(lorvo_hw* hw, void* buf, u16 buf_size, u32* cap_count, u16 opcode,
                                    lorvo_aq_cmd_details* details);
// Fills the device record (0x000B) or the function record (0x000A) from `count` elements.
void lorvo_store_caps(lorvo_hw* hw, const lorvo_aqc_list_caps_elem* elements, u32 count, u16 opcode);
// `total` divided by the number of the device's valid functions among PCI functions 0-7; 0 for none.
u32 lorvo_func_vsi_count(lorvo_hw* hw, u32 total);
void lorvo_print_func_caps(lorvo_hw* hw);
