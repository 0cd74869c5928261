// Admin-queue switch, VSI and filter commands (quillo_aq_switch.h).
#include "quillo_aq_switch.h"

#include "quillo_adminq.h"
#include "quillo_aq_cmd.h"

namespace {

constexpr u32 kParamByte = 16;
constexpr u32 kMacBytes = 6;
// Ethertype filter fields.
constexpr u32 kEthertypeByte = 22;
constexpr u32 kFilterFlagsByte = 24;
constexpr u32 kFilterSeidByte = 26;
constexpr u32 kFilterQueueByte = 28;
constexpr u32 kFilterResults = 4;
// VSI parameter results.
constexpr u32 kVsiNumberByte = 18;
constexpr u32 kVsisAllocatedByte = 20;
constexpr u32 kVsisUnallocatedByte = 22;

} // namespace

quillo_status_code quillo_aq_get_switch_config(quillo_hw* hw, void* buffer, u16 size, u16* startSeid,
                                               quillo_asq_cmd_details* details) {
    if (buffer == NULL || size == 0 || startSeid == NULL) {
        return QUILLO_STATUS_BAD_PARAMETER;
    }
    quillo_aq_desc desc;
    quillo_fill_default_direct_cmd_desc(&desc, QUILLO_AQC_GET_SWITCH_CONFIG);
    desc.flags |= quillo_aq_buffer_flags(size, FALSE);
    quillo_desc_put16(&desc, kParamByte, *startSeid);
    const quillo_status_code status = quillo_aq_send_with_recovery(hw, &desc, buffer, size, details);
    *startSeid = quillo_desc_get16(&desc, kParamByte);
    return status;
}

quillo_status_code quillo_aq_get_vsi_params(quillo_hw* hw, quillo_vsi_context* context) {
    if (context == NULL) {
        return QUILLO_STATUS_BAD_PARAMETER;
    }
    quillo_aq_desc desc;
    quillo_fill_default_direct_cmd_desc(&desc, QUILLO_AQC_GET_VSI_PARAMS);
    desc.flags |= quillo_aq_buffer_flags(QUILLO_VSI_PROPERTIES_BYTES, FALSE);
    quillo_desc_put16(&desc, kParamByte, context->seid);
    const quillo_status_code status =
        quillo_aq_send_with_recovery(hw, &desc, context->info, QUILLO_VSI_PROPERTIES_BYTES, NULL);
    if (status == QUILLO_STATUS_OK) {
        context->seid = quillo_desc_get16(&desc, kParamByte);
        context->vsi_number = quillo_desc_get16(&desc, kVsiNumberByte);
        context->vsis_allocated = quillo_desc_get16(&desc, kVsisAllocatedByte);
        context->vsis_unallocated = quillo_desc_get16(&desc, kVsisUnallocatedByte);
    }
    return status;
}

quillo_status_code quillo_aq_add_rem_ethertype_filter(quillo_hw* hw, const u8* mac, u16 ethertype, u16 flags,
                                                      u16 seid, u16 queue, BOOLEAN add, u16* results,
                                                      quillo_asq_cmd_details* details) {
    if (seid == 0) {
        return QUILLO_STATUS_BAD_PARAMETER;
    }
    quillo_aq_desc desc;
    quillo_fill_default_direct_cmd_desc(&desc, add ? QUILLO_AQC_ADD_ETHERTYPE_FILTER
                                                   : QUILLO_AQC_REMOVE_ETHERTYPE_FILTER);
    if (mac != NULL) {
        for (u32 i = 0; i < kMacBytes; i++) {
            quillo_desc_put8(&desc, kParamByte + i, mac[i]);
        }
    }
    quillo_desc_put16(&desc, kEthertypeByte, ethertype);
    quillo_desc_put16(&desc, kFilterFlagsByte, flags);
    quillo_desc_put16(&desc, kFilterSeidByte, seid);
    if (add) {
        quillo_desc_put16(&desc, kFilterQueueByte, queue);
    }
    const quillo_status_code status = quillo_aq_send_with_recovery(hw, &desc, NULL, 0, details);
    if (status == QUILLO_STATUS_OK && results != NULL) {
        for (u32 i = 0; i < kFilterResults; i++) {
            results[i] = quillo_desc_get16(&desc, kParamByte + 2 * i);
        }
    }
    return status;
}
