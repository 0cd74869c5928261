// TLV message building, reading, validation, parsing and dispatch, and the message self-test.
//
// Received messages come from a peer (the switch manager, a PF or a VF): every attribute is held to the
// bytes left in its enclosing header before any of it is read, and its length to the row's maximum.
#include "zandor_tlv.h"

#include <cstring>

#include "zandor_osdep.h"

namespace {

// Bits 19:16 stay clear, so an attribute header built here does not carry the message flag that
// zandor_tlv_attr_validate refuses. The length field is 12 bits wide, so len must stay at or below
// 4095.
u32 AttrHeader(u16 id, u32 len) {
    return static_cast<u32>(id) | (len << ZANDOR_TLV_LEN_SHIFT);
}

// The word after the enclosing header's current end, where the next attribute goes.
u32* NextAttr(u32* msg) {
    // The same step works for a message and for a nested attribute, since both count their
    // contents in bits 31:20. A fresh header has length 0 and gives msg + 1; after one 4-byte
    // value the length is 8 and it gives msg + 3.
    return msg + ZANDOR_TLV_DWORD_LEN(*msg);
}

// Adds the attribute's own header plus its payload rounded up to whole words: 0 bytes add 4, 4
// bytes add 8, 6 or 7 bytes add 12. The enclosing length thus stays a multiple of 4. Builders call
// this last, because NextAttr reads the same length and would point past the new attribute once it
// has grown.
void Grow(u32* msg, u32 payloadBytes) {
    *msg += ZANDOR_TLV_ATTR_BYTES(payloadBytes) << ZANDOR_TLV_LEN_SHIFT;
}

// Bytes packed four per word, first byte in bits 7:0; the last word's unused bytes are 0.
void PackBytes(u32* words, const u8* bytes, u32 n) {
    // The words are cleared first because the second loop ORs bytes into them. For n = 7 this
    // clears two words, and bits 31:24 of the second remain 0 as padding.
    for (u32 i = 0; i < (n + 3) / 4; i++) {
        words[i] = 0;
    }
    for (u32 i = 0; i < n; i++) {
        words[i / 4] |= static_cast<u32>(bytes[i]) << (8 * (i % 4));
    }
}

// Inverse of PackBytes: byte 5 comes from word 1, bits 15:8. Shifting the word, not addressing its
// memory, keeps the result independent of the host's byte order.
u8 ByteAt(const u32* words, u32 i) {
    return static_cast<u8>(words[i / 4] >> (8 * (i % 4)));
}

} // namespace

// Must come before any builder on the same buffer: the plain assignment resets the length to 0,
// which is what makes NextAttr start at the word after the header.
s32 zandor_tlv_msg_init(u32* msg, u16 msg_id) {
    if (msg == NULL) {
        return ZANDOR_ERR_PARAM;
    }
    *msg = static_cast<u32>(msg_id) | ZANDOR_TLV_MSG_FLAG;
    return ZANDOR_SUCCESS;
}

// The terminator is sent and counted, since zandor_tlv_attr_validate requires the last payload
// byte to be 0. "zandor" has length 7, fills two payload words and adds 12 bytes to the message.
// As with the other builders, the caller's buffer must have room for the added words.
s32 zandor_tlv_attr_put_null_string(u32* msg, u16 attr_id, const char* string) {
    if (msg == NULL || string == NULL) {
        return ZANDOR_ERR_PARAM;
    }
    const u32 len = static_cast<u32>(std::strlen(string)) + 1;
    u32* attr = NextAttr(msg);
    PackBytes(attr + 1, reinterpret_cast<const u8*>(string), len);
    *attr = AttrHeader(attr_id, len);
    Grow(msg, len);
    return ZANDOR_SUCCESS;
}

// The attribute declares 6 bytes, the MAC alone, and the VLAN travels in the two padding bytes of
// the second word. MAC 12:34:56:78:9A:BC with VLAN 0x0FED gives the words 0x78563412 and
// 0x0FEDBC9A. The length must stay 6, because the validator and the reader both insist on it.
s32 zandor_tlv_attr_put_mac_vlan(u32* msg, u16 attr_id, const u8* mac, u16 vlan) {
    if (msg == NULL || mac == NULL) {
        return ZANDOR_ERR_PARAM;
    }
    u32* attr = NextAttr(msg);
    attr[1] = mac[0] | (static_cast<u32>(mac[1]) << 8) | (static_cast<u32>(mac[2]) << 16) |
              (static_cast<u32>(mac[3]) << 24);
    attr[2] = mac[4] | (static_cast<u32>(mac[5]) << 8) | (static_cast<u32>(vlan) << 16);
    *attr = AttrHeader(attr_id, 6);
    Grow(msg, 6);
    return ZANDOR_SUCCESS;
}

// The presence of the attribute is the value: it has no payload and adds just its 4-byte header.
// False is expressed by leaving the attribute out.
s32 zandor_tlv_attr_put_bool(u32* msg, u16 attr_id) {
    if (msg == NULL) {
        return ZANDOR_ERR_PARAM;
    }
    *NextAttr(msg) = AttrHeader(attr_id, 0);
    Grow(msg, 0);
    return ZANDOR_SUCCESS;
}

// Signed and unsigned values share this path: the value is taken as 64 bits of two's complement
// and cut to len bytes. For example -18 with len 1 is stored as 0xEE, and the reader gets -18 back
// by reading it into an s8.
s32 zandor_tlv_attr_put_value(u32* msg, u16 attr_id, s64 value, u32 len) {
    if (msg == NULL) {
        return ZANDOR_ERR_PARAM;
    }
    if (len != 1 && len != 2 && len != 4 && len != 8) {
        return ZANDOR_ERR_PARAM;
    }
    u32* attr = NextAttr(msg);
    const u64 bits = static_cast<u64>(value);
    if (len == 8) {
        attr[1] = static_cast<u32>(bits);
        attr[2] = static_cast<u32>(bits >> 32);
    } else if (len == 4) {
        // Four bytes need their own branch, because the mask below would shift a 32-bit one by 32,
        // which C++ leaves undefined.
        attr[1] = static_cast<u32>(bits);
    } else {
        // The mask keeps the sign bits of a negative value out of the padding: -4660 with len 2 is
        // stored as 0x0000EDCC, not 0xFFFFEDCC.
        attr[1] = static_cast<u32>(bits) & ((1u << (8 * len)) - 1);
    }
    *attr = AttrHeader(attr_id, len);
    Grow(msg, len);
    return ZANDOR_SUCCESS;
}

// The bytes are copied as they lie in memory, so the caller supplies the structure already in
// little-endian form. Whole words are required, which leaves no padding to clear.
s32 zandor_tlv_attr_put_le_struct(u32* msg, u16 attr_id, const void* le_struct, u32 len) {
    if (msg == NULL || le_struct == NULL || len == 0 || (len % 4) != 0) {
        return ZANDOR_ERR_PARAM;
    }
    u32* attr = NextAttr(msg);
    std::memcpy(attr + 1, le_struct, len);
    *attr = AttrHeader(attr_id, len);
    Grow(msg, len);
    return ZANDOR_SUCCESS;
}

// Returns the nested header, which the caller passes to the put functions as their msg. The outer
// length is not grown yet, so nothing may be added to the outer message until
// zandor_tlv_attr_nest_stop has run; it would be written over the nest.
u32* zandor_tlv_attr_nest_start(u32* msg, u16 attr_id) {
    if (msg == NULL) {
        return NULL;
    }
    u32* attr = NextAttr(msg);
    *attr = AttrHeader(attr_id, 0);
    return attr;
}

s32 zandor_tlv_attr_nest_stop(u32* msg) {
    if (msg == NULL) {
        return ZANDOR_ERR_PARAM;
    }
    // The outer header has not grown since the start, so NextAttr still finds the nested header,
    // whose length now covers everything put into it. A nest holding one 4-byte value has length 8
    // and adds 12 to the outer header. An empty nest adds nothing, so the next attribute
    // overwrites it and it is not sent.
    const u32 len = ZANDOR_TLV_LEN(*NextAttr(msg));
    if (len != 0) {
        *msg += (len + 4) << ZANDOR_TLV_LEN_SHIFT;
    }
    return ZANDOR_SUCCESS;
}

// ---- readers
// -------------------------------------------------------------------------------------------------

s32 zandor_tlv_attr_get_value(const u32* attr, void* value, u32 len) {
    // The length must match exactly; a shorter or longer value is refused, not widened or cut. The
    // value is narrowed to its own width before the copy, so the output takes the right bytes on
    // any host byte order, and a signed output of the same size gets its sign back.
    if (attr == NULL || value == NULL || ZANDOR_TLV_LEN(*attr) != len) {
        return ZANDOR_ERR_PARAM;
    }
    switch (len) {
    case 1: {
        const u8 v = static_cast<u8>(attr[1]);
        std::memcpy(value, &v, 1);
        return ZANDOR_SUCCESS;
    }
    case 2: {
        const u16 v = static_cast<u16>(attr[1]);
        std::memcpy(value, &v, 2);
        return ZANDOR_SUCCESS;
    }
    case 4:
        std::memcpy(value, &attr[1], 4);
        return ZANDOR_SUCCESS;
    case 8: {
        const u64 v = attr[1] | (static_cast<u64>(attr[2]) << 32);
        std::memcpy(value, &v, 8);
        return ZANDOR_SUCCESS;
    }
    default:
        return ZANDOR_ERR_PARAM;
    }
}

// Counterpart of zandor_tlv_attr_put_le_struct: the raw little-endian bytes are returned
// unconverted, and a size other than the caller's is refused before anything is written.
s32 zandor_tlv_attr_get_le_struct(const u32* attr, void* le_struct, u32 len) {
    if (attr == NULL || le_struct == NULL || (len % 4) != 0 || ZANDOR_TLV_LEN(*attr) != len) {
        return ZANDOR_ERR_PARAM;
    }
    std::memcpy(le_struct, attr + 1, len);
    return ZANDOR_SUCCESS;
}

// The VLAN is read from beyond the declared 6 bytes, in the padding of the second word. That word
// is part of the attribute because lengths are rounded up to whole words.
s32 zandor_tlv_attr_get_mac_vlan(const u32* attr, u8* mac, u16* vlan) {
    if (attr == NULL || mac == NULL || vlan == NULL || ZANDOR_TLV_LEN(*attr) != 6) {
        return ZANDOR_ERR_PARAM;
    }
    for (u32 i = 0; i < 6; i++) {
        mac[i] = ByteAt(attr + 1, i);
    }
    *vlan = static_cast<u16>(attr[2] >> 16);
    return ZANDOR_SUCCESS;
}

// Copies the declared length, terminator included, and adds no terminator of its own. The string
// buffer must hold the maximum length in the attribute's table row, and the attribute must have
// passed zandor_tlv_attr_validate, which checks both that maximum and the final 0.
s32 zandor_tlv_attr_get_null_string(const u32* attr, char* string) {
    if (attr == NULL || string == NULL) {
        return ZANDOR_ERR_PARAM;
    }
    const u32 len = ZANDOR_TLV_LEN(*attr);
    for (u32 i = 0; i < len; i++) {
        string[i] = static_cast<char>(ByteAt(attr + 1, i));
    }
    return ZANDOR_SUCCESS;
}

// ---- validation, parsing and dispatch
// ------------------------------------------------------------------------

s32 zandor_tlv_attr_validate(const u32* attr, const zandor_tlv_attr* tlv_attr) {
    // Expects the whole attribute to lie within its enclosing header, which zandor_tlv_attr_parse
    // checks before calling, since the string case reads payload bytes.
    const u32 id = *attr & ZANDOR_TLV_ID_MASK;
    if ((*attr & ZANDOR_TLV_MSG_FLAG) != 0) {
        return ZANDOR_ERR_PARAM;
    }
    // Rows must be in ascending id order. The end row's id, 0xFFFFFFFF, is above any 16-bit id, so
    // it stops the scan; an id without a row then gives ZANDOR_NOT_IMPLEMENTED, which the parser
    // treats as an attribute to skip.
    while (tlv_attr->id < id) {
        tlv_attr++;
    }
    if (tlv_attr->id != id) {
        return ZANDOR_NOT_IMPLEMENTED;
    }
    if (tlv_attr->type > ZANDOR_TLV_MAX_TYPE) {
        return ZANDOR_ERR_PARAM;
    }
    const u32 len = ZANDOR_TLV_LEN(*attr);
    switch (tlv_attr->type) {
    case ZANDOR_TLV_NULL_STRING:
        // The length is held to the row's maximum before the terminator is looked at.
        if (len == 0 || len > tlv_attr->len || ByteAt(attr + 1, len - 1) != 0) {
            return ZANDOR_ERR_PARAM;
        }
        return ZANDOR_SUCCESS;
    case ZANDOR_TLV_MAC_ADDR:
        return len == 6 ? ZANDOR_SUCCESS : ZANDOR_ERR_PARAM;
    case ZANDOR_TLV_BOOL:
        return len == 0 ? ZANDOR_SUCCESS : ZANDOR_ERR_PARAM;
    case ZANDOR_TLV_UNSIGNED:
    case ZANDOR_TLV_SIGNED:
        return len == tlv_attr->len ? ZANDOR_SUCCESS : ZANDOR_ERR_PARAM;
    case ZANDOR_TLV_LE_STRUCT:
        return (len % 4) == 0 && len == tlv_attr->len ? ZANDOR_SUCCESS : ZANDOR_ERR_PARAM;
    // The row's length is not used for a nest. Its contents are checked when its handler parses it
    // in turn with zandor_tlv_attr_parse.
    case ZANDOR_TLV_NESTED:
        return (len % 4) == 0 ? ZANDOR_SUCCESS : ZANDOR_ERR_PARAM;
    default:
        return ZANDOR_ERR_PARAM;
    }
}

// Fills results, indexed by attribute id, with pointers into the message itself, so they are valid
// only as long as the message buffer is. results must have ZANDOR_TLV_RESULTS_MAX entries. An
// absent attribute leaves NULL, so handlers test each entry before use.
s32 zandor_tlv_attr_parse(u32* attr, u32** results, const zandor_tlv_attr* tlv_attr) {
    if (attr == NULL || results == NULL) {
        return ZANDOR_ERR_PARAM;
    }
    for (u32 i = 0; i < ZANDOR_TLV_RESULTS_MAX; i++) {
        results[i] = NULL;
    }
    // Without a table nothing is parsed, and entry 0 holds the enclosing header itself.
    // zandor_tlv_msg_error relies on this to report the message id.
    if (tlv_attr == NULL) {
        results[0] = attr;
        return ZANDOR_SUCCESS;
    }
    const u32 len = ZANDOR_TLV_LEN(*attr);
    if (len == 0) {
        return ZANDOR_SUCCESS;
    }
    u32 offset = 0;
    u32* next = attr + 1;
    // offset stays at or below len because of the checks in the loop, so the subtractions cannot
    // wrap. An enclosing length of 6 holding one empty attribute leaves 2 bytes after it, too few
    // for a header, and is refused.
    while (offset < len) {
        // The attribute's header and its whole payload must lie inside the enclosing header.
        if (len - offset < 4) {
            return ZANDOR_ERR_PARAM;
        }
        const u32 id = *next & ZANDOR_TLV_ID_MASK;
        // The id indexes results, which has 32 entries, so a larger id ends the parse here,
        // whereas an id up to 31 with no table row is skipped below.
        if (id > ZANDOR_TLV_MAX_ATTR_ID) {
            return ZANDOR_NOT_IMPLEMENTED;
        }
        // Counts the header and the padded payload: a 6-byte payload gives 3 words, so 12 bytes
        // must remain.
        const u32 words = ZANDOR_TLV_DWORD_LEN(*next);
        if (words * 4 > len - offset) {
            return ZANDOR_ERR_PARAM;
        }
        const s32 err = zandor_tlv_attr_validate(next, tlv_attr);
        if (err == ZANDOR_SUCCESS) {
            // When an id occurs twice, the later attribute replaces the earlier one.
            results[id] = next;
        } else if (err != ZANDOR_NOT_IMPLEMENTED) {
            return err;
        }
        next += words;
        offset += words * 4;
    }
    return offset == len ? ZANDOR_SUCCESS : ZANDOR_ERR_PARAM;
}

// The message header's own length bounds the parse, so the caller must hold that many bytes after
// the header in msg. The handler gets pointers into msg through an array on this stack, so it must
// copy what it wants to keep.
s32 zandor_tlv_msg_parse(zandor_hw* hw, u32* msg, zandor_mbx_info* mbx, const zandor_msg_handler* data) {
    if (msg == NULL || data == NULL || (*msg & ZANDOR_TLV_MSG_FLAG) == 0) {
        return ZANDOR_ERR_PARAM;
    }
    const u32 id = *msg & ZANDOR_TLV_ID_MASK;
    while (data->id < id) {
        data++;
    }
    // The scan stops at the first row whose id is not below the message's; if that is another id,
    // the walk goes on to the end row. With zandor_vf_msg_data, id 1 stops at the row for id 2 and
    // ends at zandor_tlv_msg_error. Each handler table therefore needs an end row with a callable
    // function.
    if (data->id != id) {
        while (data->id != ZANDOR_TLV_TABLE_END) {
            data++;
        }
    }
    u32* results[ZANDOR_TLV_RESULTS_MAX];
    const s32 err = zandor_tlv_attr_parse(msg, results, data->attr);
    if (err < 0) {
        return err;
    }
    return data->func(hw, results, mbx);
}

s32 zandor_tlv_msg_error(zandor_hw* hw, u32** results, zandor_mbx_info* mbx) {
    (void)hw;
    (void)mbx;
    // The end rows have a NULL attribute table, so results[0] is the message header here, not
    // attribute 0.
    const u32 id = results[0] != NULL ? (*results[0] & ZANDOR_TLV_ID_MASK) : 0;
    HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE, "%s: Unknown message ID %u\n", __func__, id);
    return ZANDOR_NOT_IMPLEMENTED;
}

// ---- self-test
// -------------------------------------------------------------------------------------------------

namespace {

// The generator writes these values and CheckTestAttributes compares against them, so both ends of
// a self-test must be built with the same ones.
const char kTestString[] = "zandor";
const u8 kTestMac[6] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};
constexpr u16 kTestVlan = 0x0FED;
constexpr u8 kTestU8 = 0x87;
constexpr u16 kTestU16 = 0x8765;
constexpr u32 kTestU32 = 0x87654321;
constexpr u64 kTestU64 = 0xFEDCBA9876543210ull;
constexpr s8 kTestS8 = -18;
constexpr s16 kTestS16 = -4660;
constexpr s32 kTestS32 = -19093112;
constexpr s64 kTestS64 = static_cast<s64>(0xEDCBA98765432110ull);
const u32 kTestLeStruct[2] = {0x12345678, 0x9ABCDEF0};

// attr must be below 32, the width of the flags word.
bool Has(u32 flags, u32 attr) {
    return (flags & (1u << attr)) != 0;
}

// The type sets the expected length as well as the comparison, so a value of the wrong width fails
// in the reader before it is compared.
template <class T> s32 CheckValue(const u32* attr, T expected) {
    T value{};
    const s32 err = zandor_tlv_attr_get_value(attr, &value, sizeof(T));
    if (err != ZANDOR_SUCCESS) {
        return err;
    }
    return value == expected ? ZANDOR_SUCCESS : ZANDOR_ERR_INVALID_VALUE;
}

// Checks the attributes that are present and returns the first failure; a level with none of them
// passes.
s32 CheckTestAttributes(u32** results) {
    s32 err = ZANDOR_SUCCESS;
    if (results[ZANDOR_TEST_MSG_STRING] != NULL) {
        // One byte more than the 80 that the table row allows. The comparison below covers 7 bytes
        // including the terminator, so a longer string that merely starts with the same letters
        // fails.
        char text[80 + 1] = {};
        err = zandor_tlv_attr_get_null_string(results[ZANDOR_TEST_MSG_STRING], text);
        if (err == ZANDOR_SUCCESS && std::memcmp(text, kTestString, sizeof(kTestString)) != 0) {
            err = ZANDOR_ERR_INVALID_VALUE;
        }
        if (err != ZANDOR_SUCCESS) {
            return err;
        }
    }
    if (results[ZANDOR_TEST_MSG_MAC_ADDR] != NULL) {
        u8 mac[6] = {};
        u16 vlan = 0;
        err = zandor_tlv_attr_get_mac_vlan(results[ZANDOR_TEST_MSG_MAC_ADDR], mac, &vlan);
        if (err == ZANDOR_SUCCESS && (std::memcmp(mac, kTestMac, 6) != 0 || vlan != kTestVlan)) {
            err = ZANDOR_ERR_INVALID_VALUE;
        }
        if (err != ZANDOR_SUCCESS) {
            return err;
        }
    }
    const struct {
        u32 attr;
        s32 (*check)(const u32*);
    } kChecks[] = {
        {ZANDOR_TEST_MSG_U8, [](const u32* a) { return CheckValue<u8>(a, kTestU8); }},
        {ZANDOR_TEST_MSG_U16, [](const u32* a) { return CheckValue<u16>(a, kTestU16); }},
        {ZANDOR_TEST_MSG_U32, [](const u32* a) { return CheckValue<u32>(a, kTestU32); }},
        {ZANDOR_TEST_MSG_U64, [](const u32* a) { return CheckValue<u64>(a, kTestU64); }},
        {ZANDOR_TEST_MSG_S8, [](const u32* a) { return CheckValue<s8>(a, kTestS8); }},
        {ZANDOR_TEST_MSG_S16, [](const u32* a) { return CheckValue<s16>(a, kTestS16); }},
        {ZANDOR_TEST_MSG_S32, [](const u32* a) { return CheckValue<s32>(a, kTestS32); }},
        {ZANDOR_TEST_MSG_S64, [](const u32* a) { return CheckValue<s64>(a, kTestS64); }},
    };
    for (const auto& check : kChecks) {
        if (results[check.attr] != NULL) {
            err = check.check(results[check.attr]);
            if (err != ZANDOR_SUCCESS) {
                return err;
            }
        }
    }
    if (results[ZANDOR_TEST_MSG_LE_STRUCT] != NULL) {
        u32 words[2] = {};
        err = zandor_tlv_attr_get_le_struct(results[ZANDOR_TEST_MSG_LE_STRUCT], words, sizeof(words));
        if (err == ZANDOR_SUCCESS && std::memcmp(words, kTestLeStruct, sizeof(words)) != 0) {
            err = ZANDOR_ERR_INVALID_VALUE;
        }
    }
    return err;
}

} // namespace

// msg may be a message or a nested header. The nested and result bits are ignored here:
// zandor_tlv_msg_test_create handles the first, and the reply in zandor_tlv_msg_test carries the
// second.
void zandor_tlv_msg_test_generate_data(u32* msg, u32 attr_flags) {
    if (Has(attr_flags, ZANDOR_TEST_MSG_STRING)) {
        (void)zandor_tlv_attr_put_null_string(msg, ZANDOR_TEST_MSG_STRING, kTestString);
    }
    if (Has(attr_flags, ZANDOR_TEST_MSG_MAC_ADDR)) {
        (void)zandor_tlv_attr_put_mac_vlan(msg, ZANDOR_TEST_MSG_MAC_ADDR, kTestMac, kTestVlan);
    }
    if (Has(attr_flags, ZANDOR_TEST_MSG_U8)) {
        (void)zandor_tlv_attr_put_value(msg, ZANDOR_TEST_MSG_U8, kTestU8, 1);
    }
    if (Has(attr_flags, ZANDOR_TEST_MSG_U16)) {
        (void)zandor_tlv_attr_put_value(msg, ZANDOR_TEST_MSG_U16, kTestU16, 2);
    }
    if (Has(attr_flags, ZANDOR_TEST_MSG_U32)) {
        (void)zandor_tlv_attr_put_value(msg, ZANDOR_TEST_MSG_U32, kTestU32, 4);
    }
    if (Has(attr_flags, ZANDOR_TEST_MSG_U64)) {
        (void)zandor_tlv_attr_put_value(msg, ZANDOR_TEST_MSG_U64, static_cast<s64>(kTestU64), 8);
    }
    if (Has(attr_flags, ZANDOR_TEST_MSG_S8)) {
        (void)zandor_tlv_attr_put_value(msg, ZANDOR_TEST_MSG_S8, kTestS8, 1);
    }
    if (Has(attr_flags, ZANDOR_TEST_MSG_S16)) {
        (void)zandor_tlv_attr_put_value(msg, ZANDOR_TEST_MSG_S16, kTestS16, 2);
    }
    if (Has(attr_flags, ZANDOR_TEST_MSG_S32)) {
        (void)zandor_tlv_attr_put_value(msg, ZANDOR_TEST_MSG_S32, kTestS32, 4);
    }
    if (Has(attr_flags, ZANDOR_TEST_MSG_S64)) {
        (void)zandor_tlv_attr_put_value(msg, ZANDOR_TEST_MSG_S64, kTestS64, 8);
    }
    if (Has(attr_flags, ZANDOR_TEST_MSG_LE_STRUCT)) {
        (void)zandor_tlv_attr_put_le_struct(msg, ZANDOR_TEST_MSG_LE_STRUCT, kTestLeStruct,
                                            sizeof(kTestLeStruct));
    }
}

void zandor_tlv_msg_test_create(u32* msg, u32 attr_flags) {
    (void)zandor_tlv_msg_init(msg, ZANDOR_PF_MSG_ID_TEST);
    zandor_tlv_msg_test_generate_data(msg, attr_flags);
    // Bit 12 + n of the flags asks for attribute n inside the nest. Bit 15 becomes bit 3 and puts
    // a ZANDOR_TEST_MSG_U8 there. Bit 12 alone becomes bit 0, which matches no attribute, so the
    // nest stays empty and is dropped.
    attr_flags >>= ZANDOR_TEST_MSG_NESTED;
    if (attr_flags != 0) {
        u32* nest = zandor_tlv_attr_nest_start(msg, ZANDOR_TEST_MSG_NESTED);
        zandor_tlv_msg_test_generate_data(nest, attr_flags);
        (void)zandor_tlv_attr_nest_stop(msg);
    }
}

s32 zandor_tlv_msg_test(zandor_hw* hw, u32** results, zandor_mbx_info* mbx) {
    // A message with a result is the answer to an earlier test: the result is stored and nothing
    // is sent back, which keeps two peers from answering each other endlessly.
    if (results[ZANDOR_TEST_MSG_RESULT] != NULL) {
        return zandor_tlv_attr_get_value(results[ZANDOR_TEST_MSG_RESULT], &mbx->test_result, 4);
    }
    u32* nest_results[ZANDOR_TLV_RESULTS_MAX];
    u32** current = results;
    s32 err = ZANDOR_SUCCESS;
    // Goes down one nesting level per pass. Each nest lies inside its parent's payload and so is
    // at least one header shorter, which ends the loop.
    for (;;) {
        err = CheckTestAttributes(current);
        if (err != ZANDOR_SUCCESS || current[ZANDOR_TEST_MSG_NESTED] == NULL) {
            break;
        }
        // nest_results can be reused at each level, because the pointer to the next nest is passed
        // by value before the parser clears the array.
        err = zandor_tlv_attr_parse(current[ZANDOR_TEST_MSG_NESTED], nest_results, zandor_tlv_msg_test_attr);
        if (err != ZANDOR_SUCCESS) {
            break;
        }
        current = nest_results;
    }
    u32 reply[ZANDOR_TLV_MAX_MSG_WORDS] = {};
    (void)zandor_tlv_msg_init(reply, ZANDOR_PF_MSG_ID_TEST);
    (void)zandor_tlv_attr_put_value(reply, ZANDOR_TEST_MSG_RESULT, err, 4);
    // The outcome of the checks travels to the sender in the reply; the return value tells just
    // whether the reply was queued.
    return mbx->ops.enqueue_tx(hw, mbx, reply);
}

// ---- tables
// ------------------------------------------------------------------------------------------------------

const zandor_tlv_attr zandor_tlv_msg_test_attr[] = {
    {ZANDOR_TEST_MSG_STRING, ZANDOR_TLV_NULL_STRING, 80}, {ZANDOR_TEST_MSG_MAC_ADDR, ZANDOR_TLV_MAC_ADDR, 6},
    {ZANDOR_TEST_MSG_U8, ZANDOR_TLV_UNSIGNED, 1},         {ZANDOR_TEST_MSG_U16, ZANDOR_TLV_UNSIGNED, 2},
    {ZANDOR_TEST_MSG_U32, ZANDOR_TLV_UNSIGNED, 4},        {ZANDOR_TEST_MSG_U64, ZANDOR_TLV_UNSIGNED, 8},
    {ZANDOR_TEST_MSG_S8, ZANDOR_TLV_SIGNED, 1},           {ZANDOR_TEST_MSG_S16, ZANDOR_TLV_SIGNED, 2},
    {ZANDOR_TEST_MSG_S32, ZANDOR_TLV_SIGNED, 4},          {ZANDOR_TEST_MSG_S64, ZANDOR_TLV_SIGNED, 8},
    {ZANDOR_TEST_MSG_LE_STRUCT, ZANDOR_TLV_LE_STRUCT, 8}, {ZANDOR_TEST_MSG_NESTED, ZANDOR_TLV_NESTED, 0},
    {ZANDOR_TEST_MSG_RESULT, ZANDOR_TLV_SIGNED, 4},       {ZANDOR_TLV_TABLE_END, 0, 0},
};

// The length must be exactly 28 bytes. The attribute may also be absent, in which case the handler
// finds results[0] NULL.
const zandor_tlv_attr zandor_sm_err_msg_attr[] = {
    {ZANDOR_PF_ATTR_ID_ERR, ZANDOR_TLV_LE_STRUCT, 28},
    {ZANDOR_TLV_TABLE_END, 0, 0},
};

const zandor_tlv_attr zandor_lport_map_msg_attr[] = {
    {ZANDOR_PF_ATTR_ID_ERR, ZANDOR_TLV_LE_STRUCT, 28},
    {ZANDOR_PF_ATTR_ID_LPORT_MAP, ZANDOR_TLV_UNSIGNED, 4},
    {ZANDOR_TLV_TABLE_END, 0, 0},
};

const zandor_tlv_attr zandor_update_pvid_msg_attr[] = {
    {ZANDOR_PF_ATTR_ID_UPDATE_PVID, ZANDOR_TLV_UNSIGNED, 4},
    {ZANDOR_TLV_TABLE_END, 0, 0},
};

// The two BOOL-style and MAC rows follow the rule of one result per id, so a message repeating an
// address attribute hands its last one to the handler.
const zandor_tlv_attr zandor_mac_vlan_msg_attr[] = {
    {ZANDOR_VF_ATTR_ID_VLAN, ZANDOR_TLV_UNSIGNED, 4},
    {ZANDOR_VF_ATTR_ID_VLAN_CLEAR, ZANDOR_TLV_BOOL, 0},
    {ZANDOR_VF_ATTR_ID_MAC, ZANDOR_TLV_MAC_ADDR, 6},
    {ZANDOR_VF_ATTR_ID_DEFAULT_MAC, ZANDOR_TLV_MAC_ADDR, 6},
    {ZANDOR_VF_ATTR_ID_MULTICAST, ZANDOR_TLV_MAC_ADDR, 6},
    {ZANDOR_TLV_TABLE_END, 0, 0},
};

const zandor_tlv_attr zandor_lport_state_msg_attr[] = {
    {ZANDOR_VF_ATTR_ID_DISABLE, ZANDOR_TLV_BOOL, 0},
    {ZANDOR_VF_ATTR_ID_MODE, ZANDOR_TLV_UNSIGNED, 1},
    {ZANDOR_VF_ATTR_ID_READY, ZANDOR_TLV_BOOL, 0},
    {ZANDOR_TLV_TABLE_END, 0, 0},
};

// Rows must stay in ascending id order for the scan in zandor_tlv_msg_parse. The test message, id
// 0, has no row here and goes to zandor_tlv_msg_error.
const zandor_msg_handler zandor_sm_msg_data[] = {
    {ZANDOR_PF_MSG_ID_XCAST_MODE, zandor_sm_err_msg_attr, zandor_msg_err_pf},
    {ZANDOR_PF_MSG_ID_UPDATE_XC_ADDR, zandor_sm_err_msg_attr, zandor_msg_err_pf},
    {ZANDOR_PF_MSG_ID_LPORT_MAP, zandor_lport_map_msg_attr, zandor_msg_lport_map_pf},
    {ZANDOR_PF_MSG_ID_LPORT_ENABLE, zandor_sm_err_msg_attr, zandor_msg_err_pf},
    {ZANDOR_PF_MSG_ID_LPORT_DISABLE, zandor_sm_err_msg_attr, zandor_msg_err_pf},
    {ZANDOR_PF_MSG_ID_UPDATE_PVID, zandor_update_pvid_msg_attr, zandor_msg_update_pvid_pf},
    {ZANDOR_TLV_TABLE_END, NULL, zandor_tlv_msg_error},
};

const zandor_msg_handler zandor_vf_msg_data[] = {
    {ZANDOR_VF_MSG_ID_TEST, zandor_tlv_msg_test_attr, zandor_tlv_msg_test},
    {ZANDOR_VF_MSG_ID_MAC_VLAN, zandor_mac_vlan_msg_attr, zandor_msg_mac_vlan_vf},
    {ZANDOR_VF_MSG_ID_LPORT_STATE, zandor_lport_state_msg_attr, zandor_msg_lport_state_vf},
    {ZANDOR_TLV_TABLE_END, NULL, zandor_tlv_msg_error},
};
