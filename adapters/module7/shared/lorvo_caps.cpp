// The device's and the PCI function's capabilities.
#include "lorvo_caps.h"

#include "hwaprim.h"
#include "lorvo_cmd.h"

namespace {

constexpr u32 kElementBytes = sizeof(lorvo_aqc_list_caps_elem);
// The list buffer's size is held in 16 bits: no element count beyond this fits it.
constexpr u32 kMaxElements = 0xFFFFu / kElementBytes;
constexpr u32 kDescCountOffset = 20;
// Bits 0-7 of the valid functions: the PCI functions that share the device's VSIs.
constexpr u32 kPciFunctionsMask = 0xFFu;

bool Bit(u32 value, u32 bit) {
    return ((value >> bit) & 1u) != 0;
}
u8 Flag(bool value) {
    return value ? 1 : 0;
}

// The members both records share.
void StoreCommon(lorvo_hw* hw, lorvo_hw_common_caps* caps, const lorvo_aqc_list_caps_elem& e, u32 index) {
    const u32 n = e.number;
    const u32 l = e.logical_id;
    const u32 p = e.phys_id;
    switch (e.cap) {
    case LORVO_CAPS_SWITCH_MODE:
        caps->sw_mode = n;
        lorvo_info(hw, "HW caps: Switching mode = %d\n", n);
        break;
    case LORVO_CAPS_MNG_MODE:
        caps->mgmt_mode = n;
        caps->mgmt_protocols = l;
        lorvo_info(hw, "HW caps: Manageability Mode = %d\n", n);
        lorvo_info(hw, "HW caps: Mgmt supported proto = %d\n", l);
        break;
    case LORVO_CAPS_OS2BMC:
        caps->os2bmc = n;
        lorvo_info(hw, "HW caps: OS2BMC = %d\n", n);
        break;
    case LORVO_CAPS_VALID_FUNCTIONS:
        caps->valid_functions = n;
        lorvo_info(hw, "HW caps: Valid Functions = %d\n", n);
        break;
    case LORVO_CAPS_WOL_PROXY:
        caps->num_wol_proxy_filters = n;
        caps->wol_proxy_vsi_seid = l;
        for (u32 i = 0; i < 3; i++) {
            caps->wol_proxy_flags[i] = Flag(Bit(p, i));
        }
        lorvo_info(hw, "HW caps: WOL proxy filters = %d\n", n);
        lorvo_info(hw, "HW caps: WOL proxy VSI seid = %d\n", l);
        break;
    case LORVO_CAPS_EVB_802_1_QBG:
        caps->evb_802_1_qbg = Flag(n == 1);
        lorvo_info(hw, "HW caps: 802.1Qbg = %d\n", n);
        break;
    case LORVO_CAPS_EVB_802_1_QBH:
        caps->evb_802_1_qbh = Flag(n == 1);
        lorvo_info(hw, "HW caps: 802.1Qbh = %d\n", n);
        break;
    case LORVO_CAPS_DCB:
        caps->dcb = Flag(n == 1);
        caps->active_tc_bitmap = l;
        caps->maxtc = p;
        lorvo_info(hw, "HW caps: DCB = %d\n", caps->dcb);
        lorvo_info(hw, "HW caps: Active TC bitmap = %d\n", l);
        lorvo_info(hw, "HW caps: TC Max = %d\n", p);
        break;
    case LORVO_CAPS_ISCSI:
        caps->iscsi = Flag(n == 1);
        lorvo_info(hw, "HW caps: iSCSI = %d\n", caps->iscsi);
        break;
    case LORVO_CAPS_RSS:
        caps->rss_table_size = n;
        caps->rss_table_entry_width = l;
        lorvo_info(hw, "HW caps: RSS table size = %d\n", n);
        lorvo_info(hw, "HW caps: RSS table width = %d\n", l);
        break;
    case LORVO_CAPS_RXQS:
        caps->num_rxq = n;
        caps->rxq_first_id = p;
        lorvo_info(hw, "HW caps: Num Rx Qs = %d\n", n);
        lorvo_info(hw, "HW caps: Rx first queue ID = %d\n", p);
        break;
    case LORVO_CAPS_TXQS:
        caps->num_txq = n;
        caps->txq_first_id = p;
        lorvo_info(hw, "HW caps: Num Tx Qs = %d\n", n);
        lorvo_info(hw, "HW caps: Tx first queue ID = %d\n", p);
        break;
    case LORVO_CAPS_MSIX:
        caps->num_msix_vectors = n;
        caps->msix_vector_first_id = p;
        lorvo_info(hw, "HW caps: MSIX vector count = %d\n", n);
        lorvo_info(hw, "HW caps: MSIX first vector index = %d\n", p);
        break;
    case LORVO_CAPS_NVM_VER:
        break;
    case LORVO_CAPS_LED:
        if (p < LORVO_MAX_LED_PINS) {
            caps->led[p] = 1;
        }
        lorvo_info(hw, "HW caps: LED - PIN %d\n", p);
        break;
    case LORVO_CAPS_SDP:
        if (p < LORVO_MAX_SDP_PINS) {
            caps->sdp[p] = 1;
        }
        lorvo_info(hw, "HW caps: SDP - PIN %d\n", p);
        break;
    case LORVO_CAPS_WR_CSR_PROT:
        caps->wr_csr_prot = static_cast<u64>(l) << 32 | n;
        lorvo_info(hw, "HW caps: wr_csr_prot = 0x%llX\n", static_cast<unsigned long long>(caps->wr_csr_prot));
        break;
    case LORVO_CAPS_INLINE_IPSEC:
        caps->inline_ipsec = Flag(n == 1);
        lorvo_info(hw, "HW caps: inline_ipsec= %d\n", caps->inline_ipsec);
        break;
    case LORVO_CAPS_EXT_FLAGS:
        for (u32 i = 0; i < 2; i++) {
            if (Bit(n, i)) {
                caps->cap128_flags[i] = 1;
            }
        }
        break;
    case LORVO_CAPS_CEM:
        caps->mgmt_cem = Flag(n == 1);
        lorvo_info(hw, "HW caps: CEM = %d\n", caps->mgmt_cem);
        break;
    default:
        lorvo_info(hw, "HW caps: Unknown capability[%d]: 0x%x\n", index, e.cap);
        break;
    }
}

void StoreDevice(lorvo_hw* hw, const lorvo_aqc_list_caps_elem& e, u32 index) {
    lorvo_hw_dev_caps* caps = &hw->dev_caps;
    const u32 n = e.number;
    switch (e.cap) {
    case LORVO_CAPS_VSI:
        caps->num_vsi = n;
        lorvo_info(hw, "HW caps: Dev.VSI cnt = %d\n", n);
        break;
    case LORVO_CAPS_1588:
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
    case LORVO_CAPS_MAX_MTU:
        caps->common.max_mtu = n;
        lorvo_info(hw, "HW caps: Dev.MaxMTU = %d\n", n);
        break;
    case LORVO_CAPS_NUM_ENABLED_PORTS:
        hw->num_enabled_ports = static_cast<u8>(n);
        lorvo_info(hw, "HW caps: Number of enabled logical ports = %d\n", hw->num_enabled_ports);
        break;
    default:
        StoreCommon(hw, &caps->common, e, index);
        break;
    }
}

void StoreFunction(lorvo_hw* hw, const lorvo_aqc_list_caps_elem& e, u32 index) {
    lorvo_hw_func_caps* caps = &hw->func_caps;
    const u32 n = e.number;
    switch (e.cap) {
    case LORVO_CAPS_VSI:
        caps->guar_num_vsi = lorvo_func_vsi_count(hw, LORVO_CAPS_TOTAL_VSI);
        lorvo_info(hw, "HW caps: Func.VSI cnt = %d\n", n);
        break;
    case LORVO_CAPS_1588:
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
    case LORVO_CAPS_MAX_MTU:
        caps->common.max_mtu = n;
        lorvo_info(hw, "HW caps: func.MaxMTU = %d\n", n);
        break;
    case LORVO_CAPS_NUM_ENABLED_PORTS:
        hw->num_enabled_ports = static_cast<u8>(n);
        lorvo_info(hw, "HW caps: Number of enabled logical ports = %d\n", hw->num_enabled_ports);
        break;
    default:
        StoreCommon(hw, &caps->common, e, index);
        break;
    }
}

} // namespace

u32 lorvo_func_vsi_count(lorvo_hw* hw, u32 total) {
    const u32 functions = lorvo_hweight8(hw->dev_caps.common.valid_functions & kPciFunctionsMask);
    return functions != 0 ? total / functions : 0;
}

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
    u32 count = lorvo_cmd_get32(&desc, kDescCountOffset);
    if (status == LORVO_SUCCESS) {
        // The firmware's count is outside input: only what it wrote back into the buffer is parsed.
        const u32 room = (desc.datalen < buf_size ? desc.datalen : buf_size) / kElementBytes;
        if (count > room) {
            count = room;
        }
        lorvo_store_caps(hw, static_cast<const lorvo_aqc_list_caps_elem*>(buf), count, opcode);
    }
    if (cap_count != NULL && (status == LORVO_SUCCESS || hw->cq[0].sq_last_status == LORVO_AQ_RC_ENOMEM)) {
        *cap_count = count;
    }
    return status;
}

lorvo_status lorvo_read_caps_list(lorvo_hw* hw, u16 opcode) {
    LORVO_ENTER(hw);
    u32 count = LORVO_CAPS_FIRST_COUNT;
    lorvo_status status = LORVO_SUCCESS;
    for (u32 attempt = 0; attempt < 2; attempt++) {
        if (count == 0) {
            break; // the firmware asked for nothing it could be given
        }
        if (count > kMaxElements) {
            count = kMaxElements;
        }
        const u16 size = static_cast<u16>(count * kElementBytes);
        void* buffer = HwaAllocateMemory(size, __FILE__, __LINE__);
        if (buffer == NULL) {
            return LORVO_ERR_NO_MEMORY;
        }
        status = lorvo_aq_get_caps_list(hw, buffer, size, &count, opcode, NULL);
        HwaFreeMemory(buffer, __FILE__, __LINE__);
        if (status == LORVO_SUCCESS || hw->cq[0].sq_last_status != LORVO_AQ_RC_ENOMEM) {
            break;
        }
    }
    return status;
}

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
    auto append = [&](int written) {
        if (written > 0) {
            used += static_cast<size_t>(written);
            if (used >= kTextBytes) {
                used = kTextBytes - 1;
            }
        }
    };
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
    append(lorvo_snprintf(text + used, kTextBytes - used,
                          "\tled[0] = %d sdp[0] = %d led_pin_num = %d sdp_pin_num = %d\n", c.led[0], c.sdp[0],
                          c.led_pin_num, c.sdp_pin_num));
    append(lorvo_snprintf(text + used, kTextBytes - used, "\tnum_rxq = %d num_txq = %d\n", c.num_rxq,
                          c.num_txq));
    append(lorvo_snprintf(text + used, kTextBytes - used, "\tnum_msix_vectors = %d\n", c.num_msix_vectors));
    lorvo_info(hw, "%s", text);
}
