// DCB and LLDP of the 100-gigabit shared code: the firmware's LLDP agent and its MIBs, the host's DCBX
// records, and the TC nodes of the scheduler tree as the firmware's ETS view names them.
#include "lorvo_dcb.h"

#include "hwaprim.h"
#include "lorvo_cmd.h"
#include "lorvo_regs.h"

namespace {

// An LLDP TLV header: type in the upper 7 bits, value length in the lower 9, big-endian.
constexpr u32 kTlvHeaderBytes = 2u;
// As an example, header 0xFE19 shifted right by 9 gives type 127, and masked with 0x1FF gives a
// value length of 25. The length leaves out the two header bytes, so the walks add kTlvHeaderBytes
// when they step on.
constexpr u32 kTlvTypeShift = 9u;
constexpr u16 kTlvLengthMask = 0x1FFu;
constexpr u8 kTlvTypeEnd = 0u;
constexpr u8 kTlvTypeOrg = 127u;
// An organisation-specific TLV's value: the 3-byte organisation id, the subtype, then the information.
constexpr u32 kOrgHeaderBytes = 4u;
constexpr u32 kOuiIeee = 0x0080C2u;
constexpr u32 kOuiCee = 0x006A9Du;
constexpr u8 kSubtypeEtsCfg = 9u;
constexpr u8 kSubtypeEtsRec = 10u;
constexpr u8 kSubtypePfcCfg = 11u;
constexpr u8 kSubtypeAppPrio = 12u;
constexpr u8 kSubtypeCee = 2u;
// The IEEE TLVs' value lengths (organisation header included).
constexpr u16 kEtsTlvLength = 25u;
constexpr u16 kPfcTlvLength = 6u;
// The four organisation header bytes plus one information byte that stands before the entries. Two
// entries therefore make a value of 5 + 2 * 3 = 11 bytes.
constexpr u16 kAppTlvBaseLength = 5u;
// ETS and PFC information.
constexpr u8 kWillingBit = 0x80u;
// One bit position with two meanings: CBS in the first ETS information byte, MBC in the first PFC
// information byte.
constexpr u8 kCbsOrMbcBit = 0x40u;
constexpr u8 kMaxTcsMask = 0x7u;
constexpr u8 kPfcCapMask = 0xFu;
constexpr u32 kPrioTableBytes = 4u;
constexpr u8 kNibbleMask = 0xFu;
constexpr u32 kNibbleShift = 4u;
constexpr u8 kPrioTcMask = 0x7u;
// Flags byte, priority table, then one bandwidth byte and one TSA byte per traffic class. With
// eight classes this is 1 + 4 + 16 = 21, which is kEtsTlvLength less the four organisation header
// bytes, so the two must change together.
constexpr u32 kEtsInfoBytes = 1u + kPrioTableBytes + 2u * LORVO_MAX_TRAFFIC_CLASS;
constexpr u32 kPfcInfoBytes = 2u;
// Application entries: priority in bits 5-7 and selector in bits 0-2, then the protocol, high byte first.
constexpr u32 kAppEntryBytes = 3u;
constexpr u32 kAppPrioShift = 5u;
constexpr u8 kAppSelMask = 0x7u;
// CEE: the control sub-TLV, then at most three feature sub-TLVs (header, four bytes, the feature data).
constexpr u16 kCeeMinLength = 18u;
// Feature sub-TLVs begin after the organisation header and this control block, at value byte 4 +
// 12 = 16. Adding one two-byte sub-TLV header gives the 18 of kCeeMinLength, which a value has to
// exceed before it is parsed.
constexpr u32 kCeeControlBytes = 12u;
constexpr u32 kCeeMaxFeatures = 3u;
constexpr u32 kCeeFeatureHeader = 4u;
constexpr u32 kCeeFlagsAt = 2u;
constexpr u8 kCeeWillingBit = 0x40u;
constexpr u8 kCeeTypePg = 2u;
constexpr u8 kCeeTypePfc = 3u;
constexpr u8 kCeeTypeApp = 4u;
constexpr u32 kCeePgDataBytes = kPrioTableBytes + LORVO_MAX_TRAFFIC_CLASS + 1u;
constexpr u32 kCeePfcDataBytes = 2u;
constexpr u32 kCeeAppEntryBytes = 6u;
constexpr u32 kCeeAppSelAt = 2u;
constexpr u8 kCeeAppSelMask = 0x3u;
constexpr u32 kCeeAppPrioMapAt = 5u;
// The CEE operational record (0x0A07).
constexpr u32 kOperNumTcsAt = 0u;
constexpr u32 kOperPrioTableAt = 1u;
constexpr u32 kOperBandwidthAt = 5u;
constexpr u32 kOperPfcAt = 13u;
constexpr u32 kOperAppPrioAt = 14u;
constexpr u32 kOperTlvStatusAt = 16u;
// A priority group number that stands for strict priority and not for a TC. It needs the whole
// nibble, which is why CEE tables are read with kNibbleMask and IEEE tables with the three-bit
// kPrioTcMask.
constexpr u8 kOperStrictGroup = 15u;
constexpr u8 kAllPfcPriorities = 8u;
constexpr u32 kFeatureStatusMask = 0x7u;
constexpr u32 kFeatureOperSync = 0x3u; // operational and synchronised, no error
constexpr u8 kCeeAppPrioMask = 0x7u;

// The applications the CEE operational record reports: where their priority and status lie.
struct CeeApp {
    u8 selector;
    u16 protocol;
    u32 prio_shift;
    u32 status_shift;
};
// prio_shift counts within the 16-bit word at kOperAppPrioAt and status_shift within the 32-bit
// word at kOperTlvStatusAt, each selecting a three-bit field. For iSCSI the priority is in bits
// 3-5 and the status in bits 11-13.
constexpr CeeApp kCeeApps[] = {
    {LORVO_APP_SEL_ETHTYPE, 0x8906u, 0u, 8u},  // FCoE
    {LORVO_APP_SEL_TCPIP, 3260u, 3u, 11u},     // iSCSI
    {LORVO_APP_SEL_ETHTYPE, 0x8914u, 8u, 16u}, // FIP
};

constexpr u8 kAgentStart = 1u;
constexpr u8 k0301Flag = 0x80u;

u16 Be16(const u8* p) {
    return static_cast<u16>(p[0] << 8 | p[1]);
}

void PutBe16(u8* p, u16 value) {
    p[0] = static_cast<u8>(value >> 8);
    p[1] = static_cast<u8>(value);
}

lorvo_aq_desc Command(u16 opcode) {
    lorvo_aq_desc desc;
    lorvo_fill_cmd_desc(&desc, opcode);
    return desc;
}

// A priority-to-TC table from four bytes of nibbles, the even priority in the high nibble.
void PrioTableFrom(const u8* bytes, u8* table, u8 mask) {
    // The shift binds tighter than the mask, so the high nibble is moved down first and then
    // masked. Byte 0x31 at index 0 gives priority 0 the value 3 and priority 1 the value 1.
    for (u32 i = 0; i < kPrioTableBytes; i++) {
        table[2u * i] = static_cast<u8>(bytes[i] >> kNibbleShift & mask);
        table[2u * i + 1u] = static_cast<u8>(bytes[i] & mask);
    }
}

void CopyBytes(u8* dst, const u8* src, u32 count) {
    for (u32 i = 0; i < count; i++) {
        dst[i] = src[i];
    }
}

// ---- IEEE TLVs ------------------------------------------------------------------------------------------

void ParseEtsTables(const u8* info, lorvo_dcb_ets_cfg* ets) {
    PrioTableFrom(info + 1, ets->prio_table, kPrioTcMask);
    CopyBytes(ets->tcbwtable, info + 1 + kPrioTableBytes, LORVO_MAX_TRAFFIC_CLASS);
    CopyBytes(ets->tsatable, info + 1 + kPrioTableBytes + LORVO_MAX_TRAFFIC_CLASS, LORVO_MAX_TRAFFIC_CLASS);
}

// Decodes one IEEE TLV into its own part of cfg. A TLV too short for its ETS or PFC record, or one
// with another subtype, is passed over and cfg keeps what it held, so the caller sees no error
// from here.
void ParseIeee(u8 subtype, const u8* info, u32 info_len, lorvo_dcbx_config* cfg) {
    switch (subtype) {
    case kSubtypeEtsCfg:
        if (info_len >= kEtsInfoBytes) {
            cfg->etscfg.willing = (info[0] & kWillingBit) != 0 ? 1 : 0;
            cfg->etscfg.cbs = (info[0] & kCbsOrMbcBit) != 0 ? 1 : 0;
            cfg->etscfg.maxtcs = info[0] & kMaxTcsMask;
            ParseEtsTables(info, &cfg->etscfg);
        }
        break;
    case kSubtypeEtsRec:
        if (info_len >= kEtsInfoBytes) {
            ParseEtsTables(info, &cfg->etsrec);
        }
        break;
    case kSubtypePfcCfg:
        if (info_len >= kPfcInfoBytes) {
            cfg->pfc.willing = (info[0] & kWillingBit) != 0 ? 1 : 0;
            cfg->pfc.mbc = (info[0] & kCbsOrMbcBit) != 0 ? 1 : 0;
            cfg->pfc.pfccap = info[0] & kPfcCapMask;
            cfg->pfc.pfcena = info[1];
        }
        break;
    case kSubtypeAppPrio: {
        // Entries from information byte 1, as many as the TLV holds whole, at most the record's.
        u32 count = 0;
        // The bounds work on the TLV length, so the organisation header is added back. A TLV of
        // length 11 has 7 information bytes: entries start at 1 and 4, both below 11 - 5 = 6, and
        // the second ends exactly at 7. The test that tlv_len exceeds the base length comes first
        // because the subtraction is unsigned and would wrap.
        const u32 tlv_len = info_len + kOrgHeaderBytes;
        for (u32 at = 1; tlv_len > kAppTlvBaseLength && at < tlv_len - kAppTlvBaseLength &&
                         at + kAppEntryBytes <= info_len && count < LORVO_DCBX_MAX_APPS;
             at += kAppEntryBytes) {
            cfg->app[count].priority = static_cast<u8>(info[at] >> kAppPrioShift);
            cfg->app[count].selector = info[at] & kAppSelMask;
            cfg->app[count].prot_id = Be16(info + at + 1);
            count++;
        }
        // Set even when no entry was read, so an empty application TLV clears the count left by an
        // earlier decode.
        cfg->numapps = count;
        break;
    }
    default:
        break;
    }
}

// ---- CEE feature sub-TLVs -------------------------------------------------------------------------------

void ParseCeeFeature(u8 type, const u8* sub, u32 sub_len, lorvo_dcbx_config* cfg) {
    // The length is checked before the flags byte is read and before kCeeFeatureHeader is
    // subtracted, since data_len is unsigned and would wrap to a huge value on a shorter sub-TLV.
    if (sub_len < kCeeFeatureHeader) {
        return;
    }
    const u8 willing = (sub[kCeeFlagsAt] & kCeeWillingBit) != 0 ? 1 : 0;
    const u8* data = sub + kCeeFeatureHeader;
    const u32 data_len = sub_len - kCeeFeatureHeader;
    switch (type) {
    case kCeeTypePg:
        if (data_len >= kCeePgDataBytes) {
            cfg->etscfg.willing = willing;
            cfg->etscfg.cbs = 0;
            // Nibbles are kept at full width here, so a strict group of 15 stays 15 in prio_table.
            // Only lorvo_dcb_from_cee_oper turns that number into a TC.
            PrioTableFrom(data, cfg->etscfg.prio_table, kNibbleMask);
            CopyBytes(cfg->etscfg.tcbwtable, data + kPrioTableBytes, LORVO_MAX_TRAFFIC_CLASS);
            cfg->etscfg.maxtcs = data[kPrioTableBytes + LORVO_MAX_TRAFFIC_CLASS];
        }
        break;
    case kCeeTypePfc:
        if (data_len >= kCeePfcDataBytes) {
            cfg->pfc.willing = willing;
            cfg->pfc.pfcena = data[0];
            cfg->pfc.pfccap = data[1];
        }
        break;
    default: {
        // This first count is taken over the whole sub-TLV, feature header included, and the next
        // step lowers it to what the data holds. A sub_len of 12 gives 2 at first, but the 8 data
        // bytes hold one whole entry, so count becomes 1. With a sub_len below 6 the branch leaves
        // numapps as it was.
        u32 count = sub_len / kCeeAppEntryBytes;
        if (count == 0) {
            break;
        }
        // Only entries that lie whole inside the sub-TLV are read.
        if (count > data_len / kCeeAppEntryBytes) {
            count = data_len / kCeeAppEntryBytes;
        }
        if (count > LORVO_DCBX_MAX_APPS) {
            count = LORVO_DCBX_MAX_APPS;
        }
        for (u32 i = 0; i < count; i++) {
            const u8* entry = data + i * kCeeAppEntryBytes;
            const u8 map = entry[kCeeAppPrioMapAt];
            u8 priority = 0;
            // The entry carries a bitmap of priorities while the record has room for one, so the
            // lowest set bit wins: map 0x28 has bits 3 and 5 set and yields 3. A map without a set
            // bit ends the search at LORVO_MAX_USER_PRIORITY.
            while (priority < LORVO_MAX_USER_PRIORITY && (map >> priority & 1u) == 0) {
                priority++;
            }
            u8 selector = entry[kCeeAppSelAt] & kCeeAppSelMask;
            // CEE numbers its selectors differently from the record, so 0 and 1 are translated to
            // the constants shared with the IEEE path. The values 2 and 3 pass through unchanged.
            if (selector == 0) {
                selector = LORVO_APP_SEL_ETHTYPE;
            } else if (selector == 1) {
                selector = LORVO_APP_SEL_TCPIP;
            }
            cfg->app[i].priority = priority;
            cfg->app[i].selector = selector;
            cfg->app[i].prot_id = Be16(entry);
        }
        cfg->numapps = count;
        break;
    }
    }
}

void ParseCee(const u8* value, u32 len, lorvo_dcbx_config* cfg) {
    u32 at = kOrgHeaderBytes + kCeeControlBytes;
    // Each pass first makes sure that the two header bytes lie inside the value, then that the
    // announced sub-TLV does. An unknown type or an overlong length ends the walk, but features
    // decoded before it stay in cfg.
    for (u32 n = 0; n < kCeeMaxFeatures && at + kTlvHeaderBytes <= len; n++) {
        const u16 header = Be16(value + at);
        const u8 type = static_cast<u8>(header >> kTlvTypeShift);
        const u32 sub_len = header & kTlvLengthMask;
        if ((type != kCeeTypePg && type != kCeeTypePfc && type != kCeeTypeApp) ||
            at + kTlvHeaderBytes + sub_len > len) {
            break;
        }
        ParseCeeFeature(type, value + at + kTlvHeaderBytes, sub_len, cfg);
        at += kTlvHeaderBytes + sub_len;
    }
}

void ParseOrg(const u8* value, u32 len, lorvo_dcbx_config* cfg) {
    // The organisation id and subtype take the first four bytes of the value, so a shorter TLV has
    // nothing to identify it and is skipped.
    if (len < kOrgHeaderBytes) {
        return;
    }
    const u32 oui = static_cast<u32>(value[0]) << 16 | static_cast<u32>(value[1]) << 8 | value[2];
    const u8 subtype = value[3];
    if (oui == kOuiIeee) {
        ParseIeee(subtype, value + kOrgHeaderBytes, len - kOrgHeaderBytes, cfg);
    } else if (oui == kOuiCee && subtype == kSubtypeCee && len > kCeeMinLength) {
        ParseCee(value, len, cfg);
    }
}

// ---- building the local MIB -----------------------------------------------------------------------------

// Starts an IEEE organisation TLV of value length `len` at `p`; returns its information bytes.
u8* IeeeTlv(u8* p, u8 subtype, u16 len) {
    // For an ETS TLV this is 127 << 9 | 25 = 0xFE19, stored as FE 19. The length must stay within
    // nine bits, or it would run into the type. The information bytes behind the returned pointer
    // are for the caller to fill.
    PutBe16(p, static_cast<u16>(kTlvTypeOrg << kTlvTypeShift | len));
    p[2] = static_cast<u8>(kOuiIeee >> 16);
    p[3] = static_cast<u8>(kOuiIeee >> 8);
    p[4] = static_cast<u8>(kOuiIeee);
    p[5] = subtype;
    return p + kTlvHeaderBytes + kOrgHeaderBytes;
}

void PutEtsTables(u8* info, const lorvo_dcb_ets_cfg* ets) {
    // The reverse of PrioTableFrom: priorities 0 and 1 with values 3 and 1 become byte 0x31. Each
    // value is masked to a nibble, so a larger one cannot spill into its neighbour.
    for (u32 i = 0; i < kPrioTableBytes; i++) {
        info[1 + i] = static_cast<u8>((ets->prio_table[2u * i] & kNibbleMask) << kNibbleShift |
                                      (ets->prio_table[2u * i + 1u] & kNibbleMask));
    }
    CopyBytes(info + 1 + kPrioTableBytes, ets->tcbwtable, LORVO_MAX_TRAFFIC_CLASS);
    CopyBytes(info + 1 + kPrioTableBytes + LORVO_MAX_TRAFFIC_CLASS, ets->tsatable, LORVO_MAX_TRAFFIC_CLASS);
}

// Reads both MIBs of a mode's records, the remote one absent without failing.
lorvo_status FetchRemote(lorvo_port_info* pi) {
    const lorvo_status status =
        lorvo_dcb_mib_fetch(pi->hw, LORVO_AQ_LLDP_MIB_REMOTE, 0, &pi->remote_dcbx_cfg);
    // ENOENT is taken to mean that there is no remote MIB, which is a normal state for a link.
    // lorvo_dcb_mib_fetch decodes only after a successful read, so remote_dcbx_cfg then keeps its
    // former contents. Other failures go back to the caller.
    if (status != LORVO_SUCCESS && pi->hw->cq[0].sq_last_status == LORVO_AQ_RC_ENOENT) {
        return LORVO_SUCCESS;
    }
    return status;
}

// The port's DCBX records as they were before a fetch: put back when a step after them is refused, so that
// a failed fetch or start-up leaves the records as before and not half of the firmware's answer.
struct DcbxRecords {
    explicit DcbxRecords(const lorvo_port_info* pi)
        : local(pi->local_dcbx_cfg), remote(pi->remote_dcbx_cfg), desired(pi->desired_dcbx_cfg) {}
    // Covers the three configuration records and nothing else of the port: is_sw_lldp and
    // dcbx_status keep the values that the failed step gave them.
    void restore(lorvo_port_info* pi) const {
        pi->local_dcbx_cfg = local;
        pi->remote_dcbx_cfg = remote;
        pi->desired_dcbx_cfg = desired;
    }
    lorvo_dcbx_config local, remote, desired;
};

lorvo_status FetchConfig(lorvo_port_info* pi) {
    lorvo_hw* hw = pi->hw;
    u8 record[LORVO_CEE_OPER_BYTES] = {};
    // The CEE operational record is asked for first, and the answer decides the mode. Success
    // means CEE, ENOENT means IEEE, and another failure is returned without a MIB being read.
    const lorvo_status status = lorvo_aq_cee_oper_read(hw, record, NULL);
    if (status == LORVO_SUCCESS) {
        pi->local_dcbx_cfg.dcbx_mode = LORVO_DCBX_MODE_CEE;
        pi->local_dcbx_cfg.tlv_status = lorvo_buf_get32(record + kOperTlvStatusAt);
        // The operational values go into local_dcbx_cfg before the MIBs are fetched. That is safe
        // from overwriting because lorvo_dcb_mibs_fetch puts the local MIB into desired_dcbx_cfg
        // in CEE mode.
        lorvo_dcb_from_cee_oper(record, &pi->local_dcbx_cfg);
        return lorvo_dcb_mibs_fetch(pi, LORVO_DCBX_MODE_CEE);
    }
    // No CEE record: the agent runs IEEE DCBX.
    if (hw->cq[0].sq_last_status == LORVO_AQ_RC_ENOENT) {
        pi->local_dcbx_cfg.dcbx_mode = LORVO_DCBX_MODE_IEEE;
        return lorvo_dcb_mibs_fetch(pi, LORVO_DCBX_MODE_IEEE);
    }
    return status;
}

} // namespace

// ---- admin commands -------------------------------------------------------------------------------------

lorvo_status lorvo_aq_lldp_mib_read(lorvo_hw* hw, u8 bridge_type, u8 mib_type, void* buf, u16 buf_size,
                                    u16* local_len, u16* remote_len, lorvo_aq_cmd_details* cd) {
    if (buf == NULL || buf_size == 0) {
        return LORVO_ERR_PARAM;
    }
    lorvo_aq_desc desc = Command(LORVO_AQC_OPC_LLDP_GET_MIB);
    // One byte carries both selectors, the MIB type in its low bits and the bridge type shifted
    // above it. Both are masked first so that neither can alter the other's bits.
    lorvo_cmd_put8(&desc, LORVO_AQ_PARAM0,
                   static_cast<u8>((mib_type & LORVO_AQ_LLDP_MIB_TYPE_MASK) |
                                   (bridge_type & LORVO_AQ_LLDP_BRIDGE_MASK) << LORVO_AQ_LLDP_BRIDGE_SHIFT));
    // The buffer is filled by the firmware here, so LORVO_AQ_FLAG_RD stays off. The commands below
    // that hand the firmware a buffer to read set it as well.
    desc.flags |= LORVO_AQ_FLAG_BUF;
    desc.datalen = buf_size;
    const lorvo_status status = lorvo_aq_send_cmd(hw, &desc, buf, buf_size, cd);
    if (status == LORVO_SUCCESS) {
        // The lengths come from the completed descriptor, which lorvo_aq_send_cmd leaves in desc.
        // On a failure the caller's variables are not written.
        if (local_len != NULL) {
            *local_len = lorvo_cmd_get16(&desc, LORVO_AQ_PARAM0 + 2);
        }
        if (remote_len != NULL) {
            *remote_len = lorvo_cmd_get16(&desc, LORVO_AQ_PARAM0 + 4);
        }
    }
    return status;
}

lorvo_status lorvo_aq_lldp_mib_events(lorvo_hw* hw, BOOLEAN on, lorvo_aq_cmd_details* cd) {
    // The parameter is an off switch: turning the events on sends 0 and turning them off sends 1.
    constexpr u8 kEventsOff = 0x1u;
    lorvo_aq_desc desc = Command(LORVO_AQC_OPC_LLDP_MIB_CHG_EVENT);
    lorvo_cmd_put8(&desc, LORVO_AQ_PARAM0, on ? 0u : kEventsOff);
    return lorvo_aq_send_cmd(hw, &desc, NULL, 0, cd);
}

lorvo_status lorvo_aq_lldp_tlv_cmd(lorvo_hw* hw, u8 bridge_type, BOOLEAN add, void* buf, u16 buf_size,
                                   u16 tlv_len, u16* mib_len, lorvo_aq_cmd_details* cd) {
    if (buf == NULL || buf_size == 0 || tlv_len == 0) {
        return LORVO_ERR_PARAM;
    }
    lorvo_aq_desc desc = Command(add ? LORVO_AQC_OPC_LLDP_ADD_TLV : LORVO_AQC_OPC_LLDP_DELETE_TLV);
    lorvo_cmd_put8(&desc, LORVO_AQ_PARAM0,
                   static_cast<u8>((bridge_type & LORVO_AQ_LLDP_BRIDGE_MASK) << LORVO_AQ_LLDP_BRIDGE_SHIFT));
    lorvo_cmd_put16(&desc, LORVO_AQ_PARAM0 + 2, tlv_len);
    desc.flags |= LORVO_AQ_FLAG_BUF | LORVO_AQ_FLAG_RD;
    const lorvo_status status = lorvo_aq_send_cmd(hw, &desc, buf, buf_size, cd);
    if (status == LORVO_SUCCESS && mib_len != NULL) {
        *mib_len = desc.datalen;
    }
    return status;
}

lorvo_status lorvo_aq_lldp_tlv_change(lorvo_hw* hw, u8 bridge_type, void* buf, u16 buf_size, u16 old_len,
                                      u16 new_len, u16 offset, u16* mib_len, lorvo_aq_cmd_details* cd) {
    // A zero offset is refused along with the zero lengths. The descriptor takes the offset
    // between the old and the new length, which differs from the order of this function's
    // arguments.
    if (buf == NULL || buf_size == 0 || old_len == 0 || new_len == 0 || offset == 0) {
        return LORVO_ERR_PARAM;
    }
    lorvo_aq_desc desc = Command(LORVO_AQC_OPC_LLDP_UPDATE_TLV);
    lorvo_cmd_put8(&desc, LORVO_AQ_PARAM0,
                   static_cast<u8>((bridge_type & LORVO_AQ_LLDP_BRIDGE_MASK) << LORVO_AQ_LLDP_BRIDGE_SHIFT));
    lorvo_cmd_put16(&desc, LORVO_AQ_PARAM0 + 2, old_len);
    lorvo_cmd_put16(&desc, LORVO_AQ_PARAM0 + 4, offset);
    lorvo_cmd_put16(&desc, LORVO_AQ_PARAM0 + 6, new_len);
    desc.flags |= LORVO_AQ_FLAG_BUF | LORVO_AQ_FLAG_RD;
    const lorvo_status status = lorvo_aq_send_cmd(hw, &desc, buf, buf_size, cd);
    if (status == LORVO_SUCCESS && mib_len != NULL) {
        *mib_len = desc.datalen;
    }
    return status;
}

lorvo_status lorvo_aq_lldp_agent_ctl(lorvo_hw* hw, lorvo_aq_cmd_details* cd) {
    lorvo_aq_desc desc = Command(LORVO_AQC_OPC_LLDP_START);
    // This function only ever starts the agent. lorvo_aq_lldp_mode_cmd is the one that takes a
    // start or stop choice, and it uses another opcode.
    lorvo_cmd_put8(&desc, LORVO_AQ_PARAM0, kAgentStart);
    return lorvo_aq_send_cmd(hw, &desc, NULL, 0, cd);
}

lorvo_status lorvo_aq_cee_oper_read(lorvo_hw* hw, void* record, lorvo_aq_cmd_details* cd) {
    // No size is passed in, so the caller must provide at least LORVO_CEE_OPER_BYTES, as
    // FetchConfig does with its local array.
    if (record == NULL) {
        return LORVO_ERR_PARAM;
    }
    lorvo_aq_desc desc = Command(LORVO_AQC_OPC_GET_CEE_DCB_CFG);
    desc.flags |= LORVO_AQ_FLAG_BUF;
    return lorvo_aq_send_cmd(hw, &desc, record, LORVO_CEE_OPER_BYTES, cd);
}

lorvo_status lorvo_aq_lldp_mib_write(lorvo_hw* hw, u8 mib_type, void* buf, u16 len,
                                     lorvo_aq_cmd_details* cd) {
    if (buf == NULL || len == 0) {
        return LORVO_ERR_PARAM;
    }
    lorvo_aq_desc desc = Command(LORVO_AQC_OPC_LLDP_SET_LOCAL_MIB);
    lorvo_cmd_put8(&desc, LORVO_AQ_PARAM0, mib_type);
    // The length goes out twice, as a command parameter and as the descriptor's datalen, and both
    // must describe the same bytes in buf.
    lorvo_cmd_put16(&desc, LORVO_AQ_PARAM0 + 2, len);
    desc.flags |= LORVO_AQ_FLAG_BUF | LORVO_AQ_FLAG_RD;
    desc.datalen = len;
    return lorvo_aq_send_cmd(hw, &desc, buf, len, cd);
}

lorvo_status lorvo_aq_lldp_mode_cmd(lorvo_hw* hw, BOOLEAN start, BOOLEAN* started, lorvo_aq_cmd_details* cd) {
    if (started != NULL) {
        *started = FALSE;
    }
    lorvo_aq_desc desc = Command(LORVO_AQC_OPC_LLDP_AGENT_MODE);
    lorvo_cmd_put8(&desc, LORVO_AQ_PARAM0, start ? kAgentStart : 0u);
    // The caller's flag was set to FALSE before this send, so a failed command reads as not
    // started. After a success it follows the byte the firmware returned and not the requested
    // state.
    const lorvo_status status = lorvo_aq_send_cmd(hw, &desc, NULL, 0, cd);
    if (status == LORVO_SUCCESS && started != NULL) {
        *started = lorvo_cmd_get8(&desc, LORVO_AQ_PARAM0) == kAgentStart ? TRUE : FALSE;
    }
    return status;
}

lorvo_status lorvo_aq_dcb_0301(lorvo_hw* hw, u8 value, BOOLEAN flag, u8* out, lorvo_aq_cmd_details* cd) {
    lorvo_aq_desc desc = Command(LORVO_AQC_OPC_DCB_0301);
    lorvo_cmd_put8(&desc, LORVO_AQ_PARAM0, value);
    lorvo_cmd_put8(&desc, LORVO_AQ_PARAM0 + 1, flag ? k0301Flag : 0u);
    const lorvo_status status = lorvo_aq_send_cmd(hw, &desc, NULL, 0, cd);
    if (status == LORVO_SUCCESS && out != NULL) {
        *out = lorvo_cmd_get8(&desc, LORVO_AQ_PARAM0);
    }
    return status;
}

lorvo_status lorvo_aq_dcb_mode_read(lorvo_hw* hw, u8* mode, lorvo_aq_cmd_details* cd) {
    lorvo_aq_desc desc = Command(LORVO_AQC_OPC_GET_DCB_MODE);
    const lorvo_status status = lorvo_aq_send_cmd(hw, &desc, NULL, 0, cd);
    if (status == LORVO_SUCCESS && mode != NULL) {
        *mode = lorvo_cmd_get8(&desc, LORVO_AQ_PARAM0);
    }
    return status;
}

lorvo_status lorvo_aq_dcb_mode_write(lorvo_hw* hw, u8 mode, u8* out, lorvo_aq_cmd_details* cd) {
    // The range is checked before a descriptor is built, so an unsupported mode never reaches the
    // firmware. On success, out receives the byte from the completed descriptor, which need not be
    // assumed equal to mode.
    if (mode > LORVO_DCB_MAX_MODE) {
        return LORVO_ERR_PARAM;
    }
    lorvo_aq_desc desc = Command(LORVO_AQC_OPC_SET_DCB_MODE);
    lorvo_cmd_put8(&desc, LORVO_AQ_PARAM0, mode);
    const lorvo_status status = lorvo_aq_send_cmd(hw, &desc, NULL, 0, cd);
    if (status == LORVO_SUCCESS && out != NULL) {
        *out = lorvo_cmd_get8(&desc, LORVO_AQ_PARAM0);
    }
    return status;
}

namespace {

// 0x040E; `answered` gets the bytes of the record the firmware wrote.
lorvo_status PortEtsRead(lorvo_port_info* pi, void* buf, u16 buf_size, lorvo_aq_cmd_details* cd,
                         u16* answered) {
    *answered = 0;
    // The root node is required because its TEID tells the firmware which port is meant. The byte
    // count was zeroed before this check, so each failing path reports an empty answer.
    if (pi == NULL || pi->root == NULL || buf == NULL || buf_size == 0) {
        return LORVO_ERR_PARAM;
    }
    lorvo_aq_desc desc = Command(LORVO_AQC_OPC_QUERY_PORT_ETS);
    lorvo_cmd_put32(&desc, LORVO_AQ_PARAM0, pi->root->info.node_teid);
    desc.flags |= LORVO_AQ_FLAG_BUF;
    const lorvo_status status = lorvo_aq_send_cmd(pi->hw, &desc, buf, buf_size, cd);
    if (status == LORVO_SUCCESS) {
        *answered = desc.datalen < buf_size ? desc.datalen : buf_size;
    }
    return status;
}

} // namespace

lorvo_status lorvo_aq_port_ets_read(lorvo_port_info* pi, void* buf, u16 buf_size, lorvo_aq_cmd_details* cd) {
    // The count of answered bytes is dropped here, so a caller of this function cannot tell a
    // short record from a full one. lorvo_port_ets_refresh calls PortEtsRead directly because it
    // needs that count.
    u16 answered = 0;
    return PortEtsRead(pi, buf, buf_size, cd, &answered);
}

// ---- MIBs and records -----------------------------------------------------------------------------------

u8 lorvo_dcbx_status_read(lorvo_hw* hw) {
    return static_cast<u8>(lorvo_rd32(hw, LORVO_PRTDCB_GENS) & LORVO_PRTDCB_GENS_DCBX_STATUS_MASK);
}

lorvo_status lorvo_lldp_mib_to_dcb(const u8* mib, lorvo_dcbx_config* cfg) {
    // No length is passed, so mib must span LORVO_LLDPDU_SIZE bytes, the limit the walk relies on.
    // The decode adds to cfg without clearing it: fields whose TLV is absent keep their old
    // values, and a walk that stops early still returns success.
    if (mib == NULL || cfg == NULL) {
        return LORVO_ERR_PARAM;
    }
    // The walk stops at the End TLV, at a TLV whose value would cross the buffer's end, and once the TLVs
    // add up past a whole LLDPDU.
    u32 at = LORVO_LLDP_MIB_HEADER;
    u32 total = 0;
    while (at + kTlvHeaderBytes <= LORVO_LLDPDU_SIZE) {
        const u16 header = Be16(mib + at);
        const u8 type = static_cast<u8>(header >> kTlvTypeShift);
        const u32 len = header & kTlvLengthMask;
        total += kTlvHeaderBytes + len;
        if (type == kTlvTypeEnd || total > LORVO_LLDPDU_SIZE ||
            at + kTlvHeaderBytes + len > LORVO_LLDPDU_SIZE) {
            break;
        }
        if (type == kTlvTypeOrg) {
            ParseOrg(mib + at + kTlvHeaderBytes, len, cfg);
        }
        // An ETS TLV with a 25-byte value moves the walk on by 27. Even a TLV of length 0 moves it
        // by two, so the loop always ends.
        at += kTlvHeaderBytes + len;
    }
    return LORVO_SUCCESS;
}

void lorvo_dcb_from_cee_oper(const u8* record, lorvo_dcbx_config* cfg) {
    if (record == NULL || cfg == NULL) {
        return;
    }
    const u8 num_tcs = record[kOperNumTcsAt];
    cfg->etscfg.maxtcs = num_tcs;
    // Here the even priority is in the low nibble.
    for (u32 i = 0; i < kPrioTableBytes; i++) {
        // Byte 0xF0 gives the even priority group 0 and the odd one group 15. With three TCs the
        // loop below turns that 15 into TC 2. The whole table has to be unpacked before that loop,
        // which reads it by index.
        const u8 byte = record[kOperPrioTableAt + i];
        cfg->etscfg.prio_table[2u * i] = byte & kNibbleMask;
        cfg->etscfg.prio_table[2u * i + 1u] = static_cast<u8>(byte >> kNibbleShift);
    }
    for (u32 i = 0; i < LORVO_MAX_TRAFFIC_CLASS; i++) {
        cfg->etscfg.tcbwtable[i] = record[kOperBandwidthAt + i];
        if (cfg->etscfg.prio_table[i] == kOperStrictGroup) {
            // Strict priority goes to the highest TC; a record naming no TC keeps TC 0.
            cfg->etscfg.prio_table[i] = num_tcs != 0 ? static_cast<u8>(num_tcs - 1u) : 0u;
            cfg->etscfg.tsatable[i] = LORVO_IEEE_TSA_STRICT;
        } else {
            cfg->etscfg.tsatable[i] = LORVO_IEEE_TSA_ETS;
        }
    }
    cfg->pfc.pfcena = record[kOperPfcAt];
    cfg->pfc.pfccap = kAllPfcPriorities;
    const u32 app_prio = lorvo_buf_get16(record + kOperAppPrioAt);
    const u32 status = lorvo_buf_get32(record + kOperTlvStatusAt);
    u32 count = 0;
    for (const CeeApp& app : kCeeApps) {
        // The field must equal 3 exactly, so an error bit alongside it also rules the application
        // out. A status of 0x300 gives 3 for FCoE at shift 8 and 0 for the other two. FCoE is then
        // the single entry, and an app_prio of 0x0003 gives it priority 3.
        if ((status >> app.status_shift & kFeatureStatusMask) != kFeatureOperSync) {
            continue;
        }
        cfg->app[count].selector = app.selector;
        cfg->app[count].prot_id = app.protocol;
        cfg->app[count].priority = static_cast<u8>(app_prio >> app.prio_shift & kCeeAppPrioMask);
        count++;
    }
    cfg->numapps = count;
}

void lorvo_dcb_to_lldp_mib(u8* buf, u16* len, const lorvo_dcbx_config* cfg) {
    if (buf == NULL || len == NULL || cfg == NULL) {
        return;
    }
    // buf must hold LORVO_LLDPDU_SIZE bytes, the limit that fits checks against. The output begins
    // with the first TLV and ends without an End TLV, so the length handed back is what bounds it.
    // With two applications it is 27 + 27 + 8 + 13 = 75.
    u32 used = 0;
    // Each TLV goes in only when it fits whole.
    auto fits = [&](u16 value_len) { return used + kTlvHeaderBytes + value_len <= LORVO_LLDPDU_SIZE; };

    if (fits(kEtsTlvLength)) {
        u8* info = IeeeTlv(buf + used, kSubtypeEtsCfg, kEtsTlvLength);
        info[0] = static_cast<u8>((cfg->etscfg.willing != 0 ? kWillingBit : 0u) |
                                  (cfg->etscfg.maxtcs & kMaxTcsMask));
        PutEtsTables(info, &cfg->etscfg);
        used += kTlvHeaderBytes + kEtsTlvLength;
    }
    if (fits(kEtsTlvLength)) {
        u8* info = IeeeTlv(buf + used, kSubtypeEtsRec, kEtsTlvLength);
        PutEtsTables(info, &cfg->etsrec);
        used += kTlvHeaderBytes + kEtsTlvLength;
    }
    if (fits(kPfcTlvLength)) {
        u8* info = IeeeTlv(buf + used, kSubtypePfcCfg, kPfcTlvLength);
        info[0] = static_cast<u8>((cfg->pfc.willing != 0 ? kWillingBit : 0u) |
                                  (cfg->pfc.mbc != 0 ? kCbsOrMbcBit : 0u) | (cfg->pfc.pfccap & kPfcCapMask));
        info[1] = cfg->pfc.pfcena;
        used += kTlvHeaderBytes + kPfcTlvLength;
    }
    // The count in the record is capped before it sizes the TLV and indexes the array. With no
    // applications the TLV is left out altogether.
    const u32 apps = cfg->numapps < LORVO_DCBX_MAX_APPS ? cfg->numapps : LORVO_DCBX_MAX_APPS;
    const u16 app_len = static_cast<u16>(kAppTlvBaseLength + kAppEntryBytes * apps);
    if (apps != 0 && fits(app_len)) {
        u8* info = IeeeTlv(buf + used, kSubtypeAppPrio, app_len);
        for (u32 i = 0; i < apps; i++) {
            u8* entry = info + 1 + i * kAppEntryBytes;
            // Priority 3 with selector 1 packs to 3 << 5 | 1 = 0x61, the layout that ParseIeee
            // takes apart again.
            entry[0] = static_cast<u8>((cfg->app[i].priority & kPrioTcMask) << kAppPrioShift |
                                       (cfg->app[i].selector & kAppSelMask));
            PutBe16(entry + 1, cfg->app[i].prot_id);
        }
        used += kTlvHeaderBytes + app_len;
    }
    *len = static_cast<u16>(used);
}

lorvo_status lorvo_dcb_mib_fetch(lorvo_hw* hw, u8 mib_type, u8 bridge_type, lorvo_dcbx_config* cfg) {
    if (hw == NULL || cfg == NULL) {
        return LORVO_ERR_PARAM;
    }
    u8* mib = static_cast<u8*>(HwaAllocateMemory(LORVO_LLDPDU_SIZE, __FILE__, __LINE__));
    if (mib == NULL) {
        return LORVO_ERR_NO_MEMORY;
    }
    // The read takes the bridge type before the MIB type, the reverse of this function's
    // parameters. Both are u8, so the compiler would not notice a swap.
    const lorvo_status status =
        lorvo_aq_lldp_mib_read(hw, bridge_type, mib_type, mib, LORVO_LLDPDU_SIZE, NULL, NULL, NULL);
    if (status == LORVO_SUCCESS) {
        (void)lorvo_lldp_mib_to_dcb(mib, cfg);
    }
    // Freed on the failing path as well. cfg was touched only if the read succeeded.
    HwaFreeMemory(mib, __FILE__, __LINE__);
    return status;
}

lorvo_status lorvo_dcb_mibs_fetch(lorvo_port_info* pi, u8 mode) {
    if (pi == NULL || (mode != LORVO_DCBX_MODE_CEE && mode != LORVO_DCBX_MODE_IEEE)) {
        return LORVO_ERR_PARAM;
    }
    // In IEEE mode the local MIB is the running configuration. In CEE mode local_dcbx_cfg already
    // holds the decoded operational record, so the MIB goes to desired_dcbx_cfg instead.
    lorvo_dcbx_config* local = mode == LORVO_DCBX_MODE_IEEE ? &pi->local_dcbx_cfg : &pi->desired_dcbx_cfg;
    const lorvo_status status = lorvo_dcb_mib_fetch(pi->hw, LORVO_AQ_LLDP_MIB_LOCAL, 0, local);
    if (status != LORVO_SUCCESS) {
        return status;
    }
    return FetchRemote(pi);
}

lorvo_status lorvo_dcb_config_fetch(lorvo_port_info* pi) {
    if (pi == NULL || pi->hw == NULL) {
        return LORVO_ERR_PARAM;
    }
    // The copy must be taken before FetchConfig, which changes the mode and the local record
    // before its later reads can fail.
    const DcbxRecords before(pi);
    const lorvo_status status = FetchConfig(pi);
    if (status != LORVO_SUCCESS) {
        before.restore(pi);
    }
    return status;
}

lorvo_status lorvo_dcb_config_apply(lorvo_port_info* pi) {
    if (pi == NULL || pi->hw == NULL) {
        return LORVO_ERR_PARAM;
    }
    u8* mib = static_cast<u8*>(HwaAllocateMemory(LORVO_LLDPDU_SIZE, __FILE__, __LINE__));
    if (mib == NULL) {
        return LORVO_ERR_NO_MEMORY;
    }
    u16 len = 0;
    // Only local_dcbx_cfg is sent, so a new configuration has to be placed there before this call.
    // Its app_mode then selects the MIB type sent with it.
    lorvo_dcb_to_lldp_mib(mib, &len, &pi->local_dcbx_cfg);
    const u8 type = pi->local_dcbx_cfg.app_mode == LORVO_DCBX_APPS_NON_WILLING
                        ? LORVO_AQ_LOCAL_MIB_NON_WILLING
                        : LORVO_AQ_LOCAL_MIB_IEEE;
    const lorvo_status status = lorvo_aq_lldp_mib_write(pi->hw, type, mib, len, NULL);
    HwaFreeMemory(mib, __FILE__, __LINE__);
    return status;
}

lorvo_status lorvo_dcb_setup(lorvo_hw* hw) {
    if (hw == NULL || hw->port_info == NULL) {
        return LORVO_ERR_PARAM;
    }
    // A function without the DCB capability succeeds here with the port's fields untouched.
    if (hw->func_caps.common.dcb == 0) {
        return LORVO_SUCCESS;
    }
    lorvo_port_info* pi = hw->port_info;
    // lorvo_dcb_config_fetch undoes its own failures. This outer copy is for the case where the
    // fetch succeeds but the event command after it fails.
    const DcbxRecords before(pi);
    // The host is assumed to run LLDP until the firmware shows that it does. A disabled DCBX
    // status returns success with this 1 still in place and without asking for events.
    pi->is_sw_lldp = 1;
    pi->dcbx_status = lorvo_dcbx_status_read(hw);
    if (pi->dcbx_status == LORVO_DCBX_STATUS_IN_PROGRESS || pi->dcbx_status == LORVO_DCBX_STATUS_DONE) {
        const lorvo_status status = lorvo_dcb_config_fetch(pi);
        // A firmware that refuses the DCB queries leaves the exchange to the host.
        pi->is_sw_lldp = hw->cq[0].sq_last_status == LORVO_AQ_RC_EPERM ? 1 : 0;
        if (status != LORVO_SUCCESS) {
            return status;
        }
    } else if (pi->dcbx_status == LORVO_DCBX_STATUS_DIS) {
        return LORVO_SUCCESS;
    }
    // Also reached without a fetch when the status is neither running, done nor disabled. The
    // records then stay as they are, and later MIB changes are to be announced by events.
    const lorvo_status status = lorvo_aq_lldp_mib_events(hw, TRUE, NULL);
    if (status == LORVO_SUCCESS) {
        pi->is_sw_lldp = 0;
    } else {
        before.restore(pi);
    }
    return status;
}

// ---- the scheduler's TC nodes ---------------------------------------------------------------------------

lorvo_status lorvo_sched_tc_nodes_from_ets(lorvo_port_info* pi, const u8* ets) {
    if (pi == NULL || pi->root == NULL || ets == NULL) {
        return LORVO_ERR_PARAM;
    }
    // The work runs in three passes: query the missing elements, retire children that are no
    // longer named, then add and number the nodes. The tree is changed without a lock being taken
    // here; lorvo_port_ets_refresh holds sched_lock around the call.
    lorvo_sched_node* root = pi->root;
    u32 teids[LORVO_MAX_TRAFFIC_CLASS];
    for (u32 tc = 0; tc < LORVO_MAX_TRAFFIC_CLASS; tc++) {
        teids[tc] = lorvo_buf_get32(ets + LORVO_PORT_ETS_TC_TEIDS + 4u * tc);
    }
    // Searches the direct children only. The lambda holds the root pointer and rereads
    // num_children on each call, so it also finds nodes added during the last pass.
    const auto child_with = [root](u32 teid) -> lorvo_sched_node* {
        for (u8 i = 0; i < root->num_children; i++) {
            if (root->children[i]->info.node_teid == teid) {
                return root->children[i];
            }
        }
        return NULL;
    };
    // Every element the mirror lacks is queried (and checked) before the tree changes: a refused query or
    // an element in the wrong place leaves the TC nodes as they were.
    lorvo_sched_elem elems[LORVO_MAX_TRAFFIC_CLASS];
    for (u8 tc = 0; tc < LORVO_MAX_TRAFFIC_CLASS; tc++) {
        // A slot of elems is filled only for a TC whose TEID has no node yet. The last pass reads
        // a slot under the same condition, so the unfilled ones are not used.
        if (teids[tc] == LORVO_PORT_ETS_NO_TC || child_with(teids[tc]) != NULL) {
            continue;
        }
        lorvo_status status = lorvo_sched_query_element(pi->hw, teids[tc], &elems[tc]);
        // Only an element the firmware places right under the root becomes a TC node.
        if (status == LORVO_SUCCESS && elems[tc].parent_teid != root->info.node_teid) {
            status = LORVO_ERR_CFG;
        }
        if (status != LORVO_SUCCESS) {
            return status;
        }
    }
    for (u8 i = 0; i < root->num_children; i++) {
        lorvo_sched_node* child = root->children[i];
        bool named = false;
        for (u32 teid : teids) {
            named = named || child->info.node_teid == teid;
        }
        if (!named) {
            // The child is only marked unused and stays linked under the root. If a later record
            // names its TEID again, the last pass finds it and switches it back on.
            child->in_use = 0;
        }
    }
    for (u8 tc = 0; tc < LORVO_MAX_TRAFFIC_CLASS; tc++) {
        if (teids[tc] == LORVO_PORT_ETS_NO_TC) {
            continue;
        }
        lorvo_sched_node* node = child_with(teids[tc]);
        if (node == NULL) {
            const lorvo_status status = lorvo_sched_add_node(pi, 1, &elems[tc]);
            // By now the unnamed children are retired and lower TCs may be updated, and an error
            // here does not roll that back. Refusals that can be foreseen belong in the first
            // pass.
            if (status != LORVO_SUCCESS) {
                return status;
            }
            // Adding a node returns just a status, so the new child is looked up by its TEID,
            // which also confirms that it landed directly under the root.
            node = child_with(teids[tc]);
            if (node == NULL) {
                return LORVO_ERR_CFG;
            }
        }
        // Written for existing nodes too, since a TEID may have moved to another TC. If two TCs
        // name the same TEID, the higher number remains.
        node->tc_num = tc;
        node->in_use = 1;
    }
    return LORVO_SUCCESS;
}

lorvo_status lorvo_port_ets_refresh(lorvo_port_info* pi, void* buf, u16 buf_size, lorvo_aq_cmd_details* cd) {
    // The buffer must be able to hold the whole record including the TEIDs at its end. The root is
    // not tested here but in PortEtsRead, once the lock is held.
    if (pi == NULL || buf == NULL || buf_size < LORVO_PORT_ETS_MIN_BYTES) {
        return LORVO_ERR_PARAM;
    }
    // The lock spans both the query and the tree update, so the answer is applied to the same tree
    // whose root was queried. Errors are carried in status to the single release below; an early
    // return in between would leave the lock held.
    lorvo_acquire_lock(&pi->sched_lock);
    u16 answered = 0;
    lorvo_status status = PortEtsRead(pi, buf, buf_size, cd, &answered);
    // The TC nodes' TEIDs are the last bytes of the record: an answer that ends before them names none, and
    // what the buffer holds there is not the firmware's. The tree stays as it is.
    if (status == LORVO_SUCCESS && answered < LORVO_PORT_ETS_MIN_BYTES) {
        status = LORVO_ERR_CFG;
    }
    if (status == LORVO_SUCCESS) {
        status = lorvo_sched_tc_nodes_from_ets(pi, static_cast<const u8*>(buf));
    }
    lorvo_release_lock(&pi->sched_lock);
    return status;
}
