// The device's and the PCI function's capabilities.
#include "lorvo_caps.h"

#include "hwaprim.h"
#include "lorvo_cmd.h"

namespace {

constexpr u32 kElementBytes = sizeof(lorvo_aqc_list_caps_elem);
// The list buffer's size is held in 16 bits: no element count beyond this fits it.
constexpr u32 kMaxElements = 0xFFFFu / kElementBytes;
// The element count: returned, or needed after a too-small answer.
constexpr u32 kDescCountOffset = LORVO_AQ_PARAM0 + 4;
// Bits 0-7 of the valid functions: the PCI functions that share the device's VSIs.
constexpr u32 kPciFunctionsMask = 0xFFu;

// `bit` must stay below 32, since shifting a u32 by its full width or more is undefined. The
// callers pass constants or small loop counters.
bool Bit(u32 value, u32 bit) {
    return ((value >> bit) & 1u) != 0;
}
u8 Flag(bool value) {
    return value ? 1 : 0;
}

// Which word of an element fills a member.
enum class From : u8 { Number, Logical, Physical };

u32 WordOf(const lorvo_aqc_list_caps_elem& e, From from) {
    return from == From::Number ? e.number : from == From::Logical ? e.logical_id : e.phys_id;
}

// Members both records share, each filled from one word of its capability's element and printed; a
// capability with several rows fills them in the order given, flags first.
struct FlagRow {
    // Matched against the element's `cap`. A row fills one member, so a capability that fills
    // several members appears in several rows or in both tables.
    u16 Cap;
    u8 lorvo_hw_common_caps::*Member; // set when the element's number is 1
    const char* Text;
    bool PrintsNumber; // the line shows the number, else the flag
};
// With a number of 2 a flag is stored as 0, because only 1 counts as set. The two rows that print
// the number would then still log 2, while the others log the stored 0.
constexpr FlagRow kFlagRows[] = {
    {LORVO_CAPS_EVB_802_1_QBG, &lorvo_hw_common_caps::evb_802_1_qbg, "HW caps: 802.1Qbg = %d\n", true},
    {LORVO_CAPS_EVB_802_1_QBH, &lorvo_hw_common_caps::evb_802_1_qbh, "HW caps: 802.1Qbh = %d\n", true},
    {LORVO_CAPS_DCB, &lorvo_hw_common_caps::dcb, "HW caps: DCB = %d\n", false},
    {LORVO_CAPS_ISCSI, &lorvo_hw_common_caps::iscsi, "HW caps: iSCSI = %d\n", false},
    {LORVO_CAPS_INLINE_IPSEC, &lorvo_hw_common_caps::inline_ipsec, "HW caps: inline_ipsec= %d\n", false},
    {LORVO_CAPS_CEM, &lorvo_hw_common_caps::mgmt_cem, "HW caps: CEM = %d\n", false},
};
struct WordRow {
    u16 Cap;
    From Source;
    u32 lorvo_hw_common_caps::*Member;
    const char* Text;
};
// Only members that take a whole word belong here. A word that has to be split into bits, such as
// the physical id of the WOL proxy element, is handled in the switch of StoreCommon.
constexpr WordRow kWordRows[] = {
    {LORVO_CAPS_SWITCH_MODE, From::Number, &lorvo_hw_common_caps::sw_mode, "HW caps: Switching mode = %d\n"},
    {LORVO_CAPS_MNG_MODE, From::Number, &lorvo_hw_common_caps::mgmt_mode,
     "HW caps: Manageability Mode = %d\n"},
    {LORVO_CAPS_MNG_MODE, From::Logical, &lorvo_hw_common_caps::mgmt_protocols,
     "HW caps: Mgmt supported proto = %d\n"},
    {LORVO_CAPS_OS2BMC, From::Number, &lorvo_hw_common_caps::os2bmc, "HW caps: OS2BMC = %d\n"},
    {LORVO_CAPS_VALID_FUNCTIONS, From::Number, &lorvo_hw_common_caps::valid_functions,
     "HW caps: Valid Functions = %d\n"},
    {LORVO_CAPS_WOL_PROXY, From::Number, &lorvo_hw_common_caps::num_wol_proxy_filters,
     "HW caps: WOL proxy filters = %d\n"},
    {LORVO_CAPS_WOL_PROXY, From::Logical, &lorvo_hw_common_caps::wol_proxy_vsi_seid,
     "HW caps: WOL proxy VSI seid = %d\n"},
    {LORVO_CAPS_DCB, From::Logical, &lorvo_hw_common_caps::active_tc_bitmap,
     "HW caps: Active TC bitmap = %d\n"},
    {LORVO_CAPS_DCB, From::Physical, &lorvo_hw_common_caps::maxtc, "HW caps: TC Max = %d\n"},
    {LORVO_CAPS_RSS, From::Number, &lorvo_hw_common_caps::rss_table_size, "HW caps: RSS table size = %d\n"},
    {LORVO_CAPS_RSS, From::Logical, &lorvo_hw_common_caps::rss_table_entry_width,
     "HW caps: RSS table width = %d\n"},
    {LORVO_CAPS_RXQS, From::Number, &lorvo_hw_common_caps::num_rxq, "HW caps: Num Rx Qs = %d\n"},
    {LORVO_CAPS_RXQS, From::Physical, &lorvo_hw_common_caps::rxq_first_id,
     "HW caps: Rx first queue ID = %d\n"},
    {LORVO_CAPS_TXQS, From::Number, &lorvo_hw_common_caps::num_txq, "HW caps: Num Tx Qs = %d\n"},
    {LORVO_CAPS_TXQS, From::Physical, &lorvo_hw_common_caps::txq_first_id,
     "HW caps: Tx first queue ID = %d\n"},
    {LORVO_CAPS_MSIX, From::Number, &lorvo_hw_common_caps::num_msix_vectors,
     "HW caps: MSIX vector count = %d\n"},
    {LORVO_CAPS_MSIX, From::Physical, &lorvo_hw_common_caps::msix_vector_first_id,
     "HW caps: MSIX first vector index = %d\n"},
};
// Bits taken from the physical id, one per entry of `wol_proxy_flags`. The loop in StoreCommon
// indexes that array up to this count, so the array must have at least as many entries.
constexpr u32 kWolProxyFlags = 3;
constexpr u32 kExtFlags = 2;

// Sets the pin byte `pin` when the record has one.
void SetPin(u8* pins, u32 count, u32 pin) {
    // Each element names one pin, so the array fills up over several elements. Entries are only
    // ever set here: a pin from an earlier read stays 1 unless the record is cleared in between. A
    // pin number outside the array is ignored.
    if (pin < count) {
        pins[pin] = 1;
    }
}

// `mtuText` names the record in the maximum-MTU line.
void StoreCommon(lorvo_hw* hw, lorvo_hw_common_caps* caps, const lorvo_aqc_list_caps_elem& e, u32 index,
                 const char* mtuText) {
    // Both tables are walked to the end instead of stopping at the first match, because one
    // capability can have several rows: DCB has a flag row and two word rows. The switch
    // afterwards adds what a plain copy cannot express. The element is logged as unknown only if
    // none of the three recognised it.
    bool known = false;
    for (const FlagRow& row : kFlagRows) {
        if (row.Cap == e.cap) {
            caps->*row.Member = Flag(e.number == 1);
            lorvo_info(hw, row.Text, row.PrintsNumber ? e.number : caps->*row.Member);
            known = true;
        }
    }
    for (const WordRow& row : kWordRows) {
        if (row.Cap == e.cap) {
            caps->*row.Member = WordOf(e, row.Source);
            lorvo_info(hw, row.Text, caps->*row.Member);
            known = true;
        }
    }
    switch (e.cap) {
    case LORVO_CAPS_WOL_PROXY:
        // `known` needs no setting in this case, as the word rows of the same capability have
        // already set it. Each flag is written as 0 or 1, so a second read replaces the old
        // values.
        for (u32 i = 0; i < kWolProxyFlags; i++) {
            caps->wol_proxy_flags[i] = Flag(Bit(e.phys_id, i));
        }
        break;
    case LORVO_CAPS_MAX_MTU:
        caps->max_mtu = e.number;
        lorvo_info(hw, mtuText, e.number);
        known = true;
        break;
    case LORVO_CAPS_NUM_ENABLED_PORTS:
        // Kept outside the records: the bring-up counts its port records from it.
        hw->num_enabled_ports = static_cast<u8>(e.number);
        lorvo_info(hw, "HW caps: Number of enabled logical ports = %d\n", hw->num_enabled_ports);
        known = true;
        break;
    // Recognised but not stored; the case only keeps the element from being logged as unknown.
    case LORVO_CAPS_NVM_VER:
        known = true;
        break;
    case LORVO_CAPS_LED:
        SetPin(caps->led, LORVO_MAX_LED_PINS, e.phys_id);
        lorvo_info(hw, "HW caps: LED - PIN %d\n", e.phys_id);
        known = true;
        break;
    case LORVO_CAPS_SDP:
        SetPin(caps->sdp, LORVO_MAX_SDP_PINS, e.phys_id);
        lorvo_info(hw, "HW caps: SDP - PIN %d\n", e.phys_id);
        known = true;
        break;
    case LORVO_CAPS_WR_CSR_PROT:
        // The logical id forms the upper half and the number the lower, so 0x1 and 0x2 give
        // 0x100000002. The cast must come before the shift, because a 32-bit value cannot be
        // shifted by 32.
        caps->wr_csr_prot = static_cast<u64>(e.logical_id) << 32 | e.number;
        lorvo_info(hw, "HW caps: wr_csr_prot = 0x%llX\n", static_cast<unsigned long long>(caps->wr_csr_prot));
        known = true;
        break;
    case LORVO_CAPS_EXT_FLAGS:
        // Unlike the WOL proxy flags, these are only raised: a clear bit leaves the entry as it
        // was.
        for (u32 i = 0; i < kExtFlags; i++) {
            if (Bit(e.number, i)) {
                caps->cap128_flags[i] = 1;
            }
        }
        known = true;
        break;
    default:
        break;
    }
    if (!known) {
        lorvo_info(hw, "HW caps: Unknown capability[%d]: 0x%x\n", index, e.cap);
    }
}

// Handles the two capabilities whose words are laid out differently for the device and for a
// function, and leaves the rest to StoreCommon.
void StoreDevice(lorvo_hw* hw, const lorvo_aqc_list_caps_elem& e, u32 index) {
    lorvo_hw_dev_caps* caps = &hw->dev_caps;
    const u32 n = e.number;
    switch (e.cap) {
    case LORVO_CAPS_VSI:
        caps->num_vsi = n;
        lorvo_info(hw, "HW caps: Dev.VSI cnt = %d\n", n);
        break;
    case LORVO_CAPS_1588:
        // The number packs two 3-bit fields and several single bits. For n = 0x010000A9, bits 0-2
        // give 1, bits 4-6 give 2, and bits 3, 7 and 24 are set, so `ts_words[2]` is 1,
        // `ts_words[3]` is 2, the first three flags are 1 and the last two are 0.
        caps->common.ieee_1588 = Flag(Bit(n, 24));
        caps->ts_words[0] = e.logical_id;
        caps->ts_words[1] = e.phys_id;
        caps->ts_words[2] = n & 0x7u;
        caps->ts_words[3] = (n >> 4) & 0x7u;
        caps->ts_flags[0] = Flag(Bit(n, 3));
        caps->ts_flags[1] = Flag(Bit(n, 7));
        caps->ts_flags[2] = Flag(Bit(n, 24));
        caps->ts_flags[3] = Flag(Bit(n, 25));
        caps->ts_flags[4] = Flag(Bit(n, 26));
        lorvo_info(hw, "HW caps: IEEE 1588 = %d\n", caps->common.ieee_1588);
        break;
    default:
        StoreCommon(hw, &caps->common, e, index, "HW caps: Dev.MaxMTU = %d\n");
        break;
    }
}

void StoreFunction(lorvo_hw* hw, const lorvo_aqc_list_caps_elem& e, u32 index) {
    lorvo_hw_func_caps* caps = &hw->func_caps;
    const u32 n = e.number;
    switch (e.cap) {
    case LORVO_CAPS_VSI:
        // The stored value is this function's share of the total, worked out from the device
        // record's valid functions. It is therefore 0 if the device list has not been stored yet.
        // The line below logs the element's own number, which can differ from the share.
        caps->guar_num_vsi = lorvo_func_vsi_count(hw, LORVO_CAPS_TOTAL_VSI);
        lorvo_info(hw, "HW caps: Func.VSI cnt = %d\n", n);
        break;
    case LORVO_CAPS_1588:
        // The bit layout is not the device's: enablement is bit 0 here and bit 24 there. For n =
        // 0x01020013 the words become 1, 2, 0, 1 and the flags 1, 1, 0.
        caps->common.ieee_1588 = Flag(Bit(n, 0));
        caps->ts_words[0] = Bit(n, 4) ? 1u : 0u;
        caps->ts_words[1] = (n >> 16) & 0x7u;
        caps->ts_words[2] = Bit(n, 20) ? 1u : 0u;
        caps->ts_words[3] = Bit(n, 24) ? 1u : 0u;
        caps->ts_flags[0] = Flag(Bit(n, 0));
        caps->ts_flags[1] = Flag(Bit(n, 1));
        caps->ts_flags[2] = Flag(Bit(n, 2));
        lorvo_info(hw, "HW caps: IEEE 1588 = %d\n", caps->common.ieee_1588);
        break;
    default:
        StoreCommon(hw, &caps->common, e, index, "HW caps: func.MaxMTU = %d\n");
        break;
    }
}

} // namespace

// Divides the total evenly among the functions whose bit is set and drops the remainder: 100 VSIs
// with mask 0x07 give 33 each. An empty mask returns 0 instead of dividing by zero.
u32 lorvo_func_vsi_count(lorvo_hw* hw, u32 total) {
    const u32 functions = lorvo_hweight8(hw->dev_caps.common.valid_functions & kPciFunctionsMask);
    return functions != 0 ? total / functions : 0;
}

// The opcode decides which record is filled. `elements` must really hold `count` entries, as
// nothing is checked here; lorvo_aq_get_caps_list limits the count before it calls. The records
// are not cleared first, so members without an element keep their old values.
void lorvo_store_caps(lorvo_hw* hw, const lorvo_aqc_list_caps_elem* elements, u32 count, u16 opcode) {
    LORVO_ENTER(hw);
    if (opcode != LORVO_AQC_OPC_LIST_DEV_CAPS && opcode != LORVO_AQC_OPC_LIST_FUNC_CAPS) {
        lorvo_debug(hw, LORVO_DBG_INIT, "wrong opcode\n");
        return;
    }
    for (u32 i = 0; i < count; i++) {
        if (opcode == LORVO_AQC_OPC_LIST_DEV_CAPS) {
            StoreDevice(hw, elements[i], i);
        } else {
            StoreFunction(hw, elements[i], i);
        }
    }
}

lorvo_status lorvo_aq_get_caps_list(lorvo_hw* hw, void* buf, u16 buf_size, u32* cap_count, u16 opcode,
                                    lorvo_aq_cmd_details* details) {
    LORVO_ENTER(hw);
    if (opcode != LORVO_AQC_OPC_LIST_DEV_CAPS && opcode != LORVO_AQC_OPC_LIST_FUNC_CAPS) {
        return LORVO_ERR_PARAM;
    }
    lorvo_aq_desc desc;
    lorvo_fill_cmd_desc(&desc, opcode);
    desc.flags |= LORVO_AQ_FLAG_BUF;
    const lorvo_status status = lorvo_aq_send_cmd(hw, &desc, buf, buf_size, details);
    // Read before the status is looked at, because a too-small answer also carries a count: the
    // number of elements the list needs.
    u32 count = lorvo_cmd_get32(&desc, kDescCountOffset);
    if (status == LORVO_SUCCESS) {
        // The firmware's count is outside input: only what it wrote back into the buffer is parsed.
        const u32 room = (desc.datalen < buf_size ? desc.datalen : buf_size) / kElementBytes;
        // The division above rounds down, so a partly written last element is not parsed.
        if (count > room) {
            count = room;
        }
        lorvo_store_caps(hw, static_cast<const lorvo_aqc_list_caps_elem*>(buf), count, opcode);
    }
    // On success the caller gets the limited count, after ENOMEM the firmware's unlimited one, to
    // size the next buffer. After any other failure `*cap_count` keeps its value.
    if (cap_count != NULL && (status == LORVO_SUCCESS || hw->cq[0].sq_last_status == LORVO_AQ_RC_ENOMEM)) {
        *cap_count = count;
    }
    return status;
}

lorvo_status lorvo_read_caps_list(lorvo_hw* hw, u16 opcode) {
    LORVO_ENTER(hw);
    u32 count = LORVO_CAPS_FIRST_COUNT;
    lorvo_status status = LORVO_SUCCESS;
    // The first pass tries a guessed size. If the firmware answers ENOMEM, `count` now holds what
    // it needs and the second pass uses that. A second ENOMEM ends the loop and is returned as the
    // failure it is.
    for (u32 attempt = 0; attempt < 2; attempt++) {
        // When this is reached after a first pass, `status` still holds that pass's failure, so
        // stopping here does not report success.
        if (count == 0) {
            break; // the firmware asked for nothing it could be given
        }
        // Without this limit the cast to 16 bits below could wrap and allocate far less than
        // `count` elements.
        if (count > kMaxElements) {
            count = kMaxElements;
        }
        const u16 size = static_cast<u16>(count * kElementBytes);
        void* buffer = HwaAllocateMemory(size, __FILE__, __LINE__);
        if (buffer == NULL) {
            return LORVO_ERR_NO_MEMORY;
        }
        status = lorvo_aq_get_caps_list(hw, buffer, size, &count, opcode, NULL);
        // Can be freed on success as well, since the values have already been copied into the
        // records of `hw`.
        HwaFreeMemory(buffer, __FILE__, __LINE__);
        if (status == LORVO_SUCCESS || hw->cq[0].sq_last_status != LORVO_AQ_RC_ENOMEM) {
            break;
        }
    }
    return status;
}

// The order matters: the function list's VSI share is computed from the valid functions that the
// device list stores. If the device list fails, the function list is not requested; if only the
// second fails, the device record stays filled.
lorvo_status lorvo_read_all_caps(lorvo_hw* hw) {
    LORVO_ENTER(hw);
    const lorvo_status status = lorvo_read_caps_list(hw, LORVO_AQC_OPC_LIST_DEV_CAPS);
    if (status != LORVO_SUCCESS) {
        return status;
    }
    return lorvo_read_caps_list(hw, LORVO_AQC_OPC_LIST_FUNC_CAPS);
}

void lorvo_print_func_caps(lorvo_hw* hw) {
    constexpr size_t kTextBytes = 1000;
    char text[kTextBytes];
    const lorvo_hw_common_caps& c = hw->func_caps.common;
    size_t used = 0;
    // Keeps `used` at 999 at most, so every later call still has at least one byte for the
    // terminator. If the formatter returns the length it wanted, as standard snprintf does, 990
    // used plus 30 would give 1020 and is cut to 999. A negative result adds nothing.
    auto append = [&](int written) {
        if (written > 0) {
            used += static_cast<size_t>(written);
            if (used >= kTextBytes) {
                used = kTextBytes - 1;
            }
        }
    };
    // Leaves a valid empty string even if the first append fails.
    text[0] = '\0';
    append(lorvo_snprintf(text + used, kTextBytes - used, "\tcapabilities:\n"));
    append(lorvo_snprintf(text + used, kTextBytes - used, "\tsw_mode = %d mgmt_mode = %d os2bmc = %d\n",
                          c.sw_mode, c.mgmt_mode, c.os2bmc));
    append(lorvo_snprintf(text + used, kTextBytes - used,
                          "\tevb_802_1_qbg = %d evb_802_1_qbh = %d mgmt_cem = %d\n", c.evb_802_1_qbg,
                          c.evb_802_1_qbh, c.mgmt_cem));
    append(lorvo_snprintf(text + used, kTextBytes - used, "\tieee_1588 = %d\n", c.ieee_1588));
    append(lorvo_snprintf(text + used, kTextBytes - used, "\tdcb = %d maxtc = %d\n", c.dcb, c.maxtc));
    append(lorvo_snprintf(text + used, kTextBytes - used, "\tiscsi = %d\n", c.iscsi));
    append(lorvo_snprintf(text + used, kTextBytes - used,
                          "\trss_table_size = %d rss_table_entry_width = %d\n", c.rss_table_size,
                          c.rss_table_entry_width));
    // `led[0]` and `sdp[0]` tell only whether pin 0 was named by an element; other pins are not
    // shown.
    append(lorvo_snprintf(text + used, kTextBytes - used,
                          "\tled[0] = %d sdp[0] = %d led_pin_num = %d sdp_pin_num = %d\n", c.led[0], c.sdp[0],
                          c.led_pin_num, c.sdp_pin_num));
    append(lorvo_snprintf(text + used, kTextBytes - used, "\tnum_rxq = %d num_txq = %d\n", c.num_rxq,
                          c.num_txq));
    append(lorvo_snprintf(text + used, kTextBytes - used, "\tnum_msix_vectors = %d\n", c.num_msix_vectors));
    // The text goes out in a single call, so the lines stay together, and as an argument, so it is
    // not read as a format string.
    lorvo_info(hw, "%s", text);
}
