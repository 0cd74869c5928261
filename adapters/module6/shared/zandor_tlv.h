// TLV messages of the switch-host mailboxes: a 32-bit message header followed by attributes, each a
// 32-bit attribute header and a payload padded to whole words.
//
// Header word: bits 15:0 id; bit 16 message flag (messages only); bits 31:20 length in bytes of what
// follows (all attributes of a message, or an attribute's payload).
#pragma once
#include "zandor_type.h"

#define ZANDOR_TLV_MSG_FLAG 0x10000u
#define ZANDOR_TLV_ID_MASK 0xFFFFu
#define ZANDOR_TLV_LEN_SHIFT 20u
#define ZANDOR_TLV_FLAGS_MASK 0xF0000u
#define ZANDOR_TLV_LEN(h) ((h) >> ZANDOR_TLV_LEN_SHIFT)
// Words of a header and its payload.
#define ZANDOR_TLV_DWORD_LEN(h) ((ZANDOR_TLV_LEN(h) + 3u) / 4u + 1u)
// Bytes an attribute with an n-byte payload adds to its enclosing header.
#define ZANDOR_TLV_ATTR_BYTES(n) (((n) + 7u) & ~3u)
#define ZANDOR_TLV_MAX_ATTR_ID 31u
#define ZANDOR_TLV_RESULTS_MAX 32u
#define ZANDOR_TLV_TABLE_END 0xFFFFFFFFu
// The largest message the mailboxes carry (words), and so the largest a builder here makes.
#define ZANDOR_TLV_MAX_MSG_WORDS 128u

enum zandor_tlv_type : u32 {
    ZANDOR_TLV_NULL_STRING = 0,
    ZANDOR_TLV_MAC_ADDR = 1,
    ZANDOR_TLV_BOOL = 2,
    ZANDOR_TLV_UNSIGNED = 3,
    ZANDOR_TLV_SIGNED = 4,
    ZANDOR_TLV_LE_STRUCT = 5,
    ZANDOR_TLV_NESTED = 6,
    ZANDOR_TLV_MAX_TYPE = 6,
};

struct zandor_tlv_attr {
    u32 id;
    u32 type;
    u16 len; // maximum length
};

typedef s32 (*zandor_msg_handler_fn)(zandor_hw* hw, u32** results, zandor_mbx_info* mbx);
struct zandor_msg_handler {
    u32 id;
    const zandor_tlv_attr* attr;
    zandor_msg_handler_fn func;
};

// Message ids.
#define ZANDOR_PF_MSG_ID_TEST 0x0u
#define ZANDOR_PF_MSG_ID_XCAST_MODE 0x1u
#define ZANDOR_PF_MSG_ID_UPDATE_XC_ADDR 0x2u
#define ZANDOR_PF_MSG_ID_LPORT_MAP 0x100u
#define ZANDOR_PF_MSG_ID_LPORT_ENABLE 0x200u
#define ZANDOR_PF_MSG_ID_LPORT_DISABLE 0x201u
#define ZANDOR_PF_MSG_ID_UPDATE_PVID 0x400u
#define ZANDOR_VF_MSG_ID_TEST 0x0u
#define ZANDOR_VF_MSG_ID_MSIX 0x1u
#define ZANDOR_VF_MSG_ID_MAC_VLAN 0x2u
#define ZANDOR_VF_MSG_ID_LPORT_STATE 0x3u

// Attribute ids.
#define ZANDOR_PF_ATTR_ID_ERR 0u
#define ZANDOR_PF_ATTR_ID_LPORT_MAP 1u
#define ZANDOR_PF_ATTR_ID_XCAST_MODE 2u
#define ZANDOR_PF_ATTR_ID_MAC_UPDATE 3u
#define ZANDOR_PF_ATTR_ID_PORT 12u
#define ZANDOR_PF_ATTR_ID_UPDATE_PVID 13u
#define ZANDOR_VF_ATTR_ID_VLAN 0u
#define ZANDOR_VF_ATTR_ID_VLAN_CLEAR 1u
#define ZANDOR_VF_ATTR_ID_MAC 2u
#define ZANDOR_VF_ATTR_ID_DEFAULT_MAC 3u
#define ZANDOR_VF_ATTR_ID_MULTICAST 4u
#define ZANDOR_VF_ATTR_ID_DISABLE 0u
#define ZANDOR_VF_ATTR_ID_MODE 1u
#define ZANDOR_VF_ATTR_ID_READY 2u

// Self-test attributes (bit n of the flags adds attribute n).
#define ZANDOR_TEST_MSG_STRING 1u
#define ZANDOR_TEST_MSG_MAC_ADDR 2u
#define ZANDOR_TEST_MSG_U8 3u
#define ZANDOR_TEST_MSG_U16 4u
#define ZANDOR_TEST_MSG_U32 5u
#define ZANDOR_TEST_MSG_U64 6u
#define ZANDOR_TEST_MSG_S8 7u
#define ZANDOR_TEST_MSG_S16 8u
#define ZANDOR_TEST_MSG_S32 9u
#define ZANDOR_TEST_MSG_S64 10u
#define ZANDOR_TEST_MSG_LE_STRUCT 11u
#define ZANDOR_TEST_MSG_NESTED 12u
#define ZANDOR_TEST_MSG_RESULT 13u

// Builders (0, or ZANDOR_ERR_PARAM for a NULL message or a bad argument).
s32 zandor_tlv_msg_init(u32* msg, u16 msg_id);
s32 zandor_tlv_attr_put_mac_vlan(u32* msg, u16 attr_id, const u8* mac, u16 vlan);
s32 zandor_tlv_attr_put_bool(u32* msg, u16 attr_id);
s32 zandor_tlv_attr_put_value(u32* msg, u16 attr_id, s64 value, u32 len);
s32 zandor_tlv_attr_put_le_struct(u32* msg, u16 attr_id, const void* le_struct, u32 len);
s32 zandor_tlv_attr_put_null_string(u32* msg, u16 attr_id, const char* string);
u32* zandor_tlv_attr_nest_start(u32* msg, u16 attr_id);
s32 zandor_tlv_attr_nest_stop(u32* msg);

// Readers.
s32 zandor_tlv_attr_get_value(const u32* attr, void* value, u32 len);
s32 zandor_tlv_attr_get_le_struct(const u32* attr, void* le_struct, u32 len);
s32 zandor_tlv_attr_get_mac_vlan(const u32* attr, u8* mac, u16* vlan);
s32 zandor_tlv_attr_get_null_string(const u32* attr, char* string);

// Parsing and dispatch.
s32 zandor_tlv_attr_validate(const u32* attr, const zandor_tlv_attr* tlv_attr);
s32 zandor_tlv_attr_parse(u32* attr, u32** results, const zandor_tlv_attr* tlv_attr);
s32 zandor_tlv_msg_parse(zandor_hw* hw, u32* msg, zandor_mbx_info* mbx, const zandor_msg_handler* data);
s32 zandor_tlv_msg_error(zandor_hw* hw, u32** results, zandor_mbx_info* mbx);

// Self-test.
void zandor_tlv_msg_test_create(u32* msg, u32 attr_flags);
void zandor_tlv_msg_test_generate_data(u32* msg, u32 attr_flags);
s32 zandor_tlv_msg_test(zandor_hw* hw, u32** results, zandor_mbx_info* mbx);

// The attribute tables and handler tables.
extern const zandor_tlv_attr zandor_tlv_msg_test_attr[];
extern const zandor_tlv_attr zandor_sm_err_msg_attr[];
extern const zandor_tlv_attr zandor_lport_map_msg_attr[];
extern const zandor_tlv_attr zandor_update_pvid_msg_attr[];
extern const zandor_tlv_attr zandor_mac_vlan_msg_attr[];
extern const zandor_tlv_attr zandor_lport_state_msg_attr[];
extern const zandor_msg_handler zandor_sm_msg_data[];
extern const zandor_msg_handler zandor_vf_msg_data[];

// Handlers of the tables (PF: switch-manager messages; VF: messages from its PF).
s32 zandor_msg_err_pf(zandor_hw* hw, u32** results, zandor_mbx_info* mbx);
s32 zandor_msg_lport_map_pf(zandor_hw* hw, u32** results, zandor_mbx_info* mbx);
s32 zandor_msg_update_pvid_pf(zandor_hw* hw, u32** results, zandor_mbx_info* mbx);
s32 zandor_msg_mac_vlan_vf(zandor_hw* hw, u32** results, zandor_mbx_info* mbx);
s32 zandor_msg_lport_state_vf(zandor_hw* hw, u32** results, zandor_mbx_info* mbx);
