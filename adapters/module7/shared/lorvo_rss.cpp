// The RSS lookup-table and hash-key commands of a VSI.
#include "lorvo_cmd.h"
#include "lorvo_common.h"

namespace {

// Builds and sends the four admin commands that read or write a VSI's RSS lookup table and hash
// key. The exported functions at the end choose get or set and call LutCommand or KeyCommand,
// which check the arguments, fill a descriptor and hand it to lorvo_aq_send_cmd with the caller's
// buffer. Nothing is kept between calls.
constexpr u16 kVsiValid = 0x8000u;
constexpr u16 kLutVsiMask = 0x1FFu;
constexpr u16 kKeyVsiMask = 0x3FFu;
constexpr u8 kLutTypeLimit = 3;
constexpr u8 kLutTypePf = 1;
constexpr u8 kLutTypeGlobal = 2;
constexpr u16 kLutGlobalIdShift = 4;
constexpr u16 kLutGlobalId = 0;

// The size bits of a table set: 128 bytes 0, 512 bytes 4, 2048 bytes 8 (the PF's table only).
bool LutSizeBits(u8 type, u16 size, u16* bits) {
    // The PF check comes after the bits are stored, so *bits has a meaning for the caller only
    // when the result is true.
    switch (size) {
    case 128:
        *bits = 0x0;
        return true;
    case 512:
        *bits = 0x4;
        return true;
    case 2048:
        *bits = 0x8;
        return type == kLutTypePf;
    default:
        return false;
    }
}

lorvo_status LutCommand(lorvo_hw* hw, u16 vsi_handle, u8 lut_type, u8* lut, u16 lut_size, bool set) {
    LORVO_ENTER(hw);
    if (!lorvo_is_vsi_handle_valid(hw, vsi_handle) || lut == NULL || lut_type >= kLutTypeLimit) {
        return LORVO_ERR_PARAM;
    }
    u16 flags = lut_type;
    if (lut_type == kLutTypeGlobal) {
        flags |= kLutGlobalId << kLutGlobalIdShift;
    }
    // A read and a table of type 0 carry no size bits; for them the size travels only as the
    // buffer length. Setting a PF table of 2048 bytes gives flags 0x1 | 0x8 = 0x9.
    if (set && lut_type != 0) {
        u16 sizeBits = 0;
        if (!LutSizeBits(lut_type, lut_size, &sizeBits)) {
            return LORVO_ERR_PARAM;
        }
        flags |= sizeBits;
    }
    lorvo_aq_desc desc;
    lorvo_fill_cmd_desc(&desc, set ? LORVO_AQC_OPC_RSS_SET_LUT : LORVO_AQC_OPC_RSS_GET_LUT);
    // RD is added when the buffer carries data to the firmware, so a get leaves it out.
    desc.flags |= LORVO_AQ_FLAG_BUF | (set ? LORVO_AQ_FLAG_RD : 0);
    lorvo_cmd_put16(&desc, LORVO_AQ_PARAM0,
                    static_cast<u16>((lorvo_get_hw_vsi_num(hw, vsi_handle) & kLutVsiMask) | kVsiValid));
    lorvo_cmd_put16(&desc, LORVO_AQ_PARAM0 + 2, flags);
    return lorvo_aq_send_cmd(hw, &desc, lut, lut_size, NULL);
}

lorvo_status KeyCommand(lorvo_hw* hw, u16 vsi_handle, u8* key, bool set) {
    LORVO_ENTER(hw);
    if (!lorvo_is_vsi_handle_valid(hw, vsi_handle) || key == NULL) {
        return LORVO_ERR_PARAM;
    }
    lorvo_aq_desc desc;
    lorvo_fill_cmd_desc(&desc, set ? LORVO_AQC_OPC_RSS_SET_KEY : LORVO_AQC_OPC_RSS_GET_KEY);
    desc.flags |= LORVO_AQ_FLAG_BUF | (set ? LORVO_AQ_FLAG_RD : 0);
    // The hardware VSI number goes in the low ten bits with the valid bit on top: VSI 5 becomes
    // 0x8005.
    lorvo_cmd_put16(&desc, LORVO_AQ_PARAM0,
                    static_cast<u16>((lorvo_get_hw_vsi_num(hw, vsi_handle) & kKeyVsiMask) | kVsiValid));
    return lorvo_aq_send_cmd(hw, &desc, key, LORVO_RSS_KEY_BYTES, NULL);
}

} // namespace

lorvo_status lorvo_aq_rss_lut_get(lorvo_hw* hw, u16 vsi_handle, u8 lut_type, u8* lut, u16 lut_size) {
    return LutCommand(hw, vsi_handle, lut_type, lut, lut_size, false);
}

lorvo_status lorvo_aq_rss_lut_set(lorvo_hw* hw, u16 vsi_handle, u8 lut_type, u8* lut, u16 lut_size) {
    return LutCommand(hw, vsi_handle, lut_type, lut, lut_size, true);
}

lorvo_status lorvo_aq_rss_key_get(lorvo_hw* hw, u16 vsi_handle, u8* key) {
    return KeyCommand(hw, vsi_handle, key, false);
}

lorvo_status lorvo_aq_rss_key_set(lorvo_hw* hw, u16 vsi_handle, u8* key) {
    return KeyCommand(hw, vsi_handle, key, true);
}
