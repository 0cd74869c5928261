// Admin-queue switch, VSI and filter commands (quillo_aq_switch.h).
#include "quillo_aq_switch.h"

#include <cstdint>
#include <cstring>

#include "quillo_adminq.h"
#include "quillo_aq_cmd.h"
#include "quillo_phy.h"

namespace {

// Builds and sends the admin-queue commands that configure the device's switch: VSIs, VEBs, port
// and switch parameters, MAC/VLAN, ethertype and cloud filters, and promiscuous modes. A wrapper
// checks its arguments, lets quillo_fill_default_direct_cmd_desc start a descriptor on the stack,
// writes its parameters at fixed byte offsets and hands it to quillo_aq_send_with_recovery, mostly
// through the small senders in the anonymous namespace. The answer comes back in that same
// descriptor, over the request's parameters, so results can be read only after the send. No state
// is kept here between calls; what persists lives in the caller's records and in `hw`.
constexpr u32 kParamByte = 16;
// Offsets count from the start of the descriptor, not from its parameter area: the 16 parameter
// bytes are 16 to 31, so this is the fifth of them.
constexpr u32 kParam1Byte = 20;
// Commands 0x0255, 0x0256 and 0x0259 return their two result words here, in bytes 28-29 and 30-31.
constexpr u32 kAddrLowByte = 28;
constexpr u32 kMacBytes = 6;
// Ethertype filter fields.
constexpr u32 kEthertypeByte = 22;
// In a request these fields follow the MAC address (bytes 16-21) and the ethertype (22-23) without
// a gap.
constexpr u32 kFilterFlagsByte = 24;
constexpr u32 kFilterSeidByte = 26;
constexpr u32 kFilterQueueByte = 28;
// The answer's four words occupy bytes 16 to 23, where the request had the MAC address and the
// ethertype.
constexpr u32 kFilterResults = 4;
// VSI parameter results.
constexpr u32 kVsiNumberByte = 18;
// These two counts share bytes 20-23 with the VF number and flags of the add request, so the same
// offsets mean different things before and after the send.
constexpr u32 kVsisAllocatedByte = 20;
constexpr u32 kVsisUnallocatedByte = 22;
// Add VSI parameters.
constexpr u32 kVsiConnectionTypeByte = 18;
constexpr u32 kVsiVfNumberByte = 20;
constexpr u32 kVsiFlagsByte = 22;

// Port parameters (bytes 16-17 bits, 18-19 the VSI).
constexpr u16 kPortParamBit0 = 0x1;
constexpr u16 kPortParamBit1 = 0x2;
constexpr u16 kPortParamBit2 = 0x4;
constexpr u32 kPortParamSeidByte = 18;

// Switch configuration: the 8-bit value and the three tag values.
constexpr u32 kSwitchConfigThirdByte = 26;
// The tags take bytes 20-25, just below the 8-bit value at byte 26.
constexpr u32 kSwitchTagByte = 20;
constexpr u32 kFirstTagByte = 22;
constexpr u32 kSecondTagByte = 24;

// Add VEB flags (bytes 20-21), its traffic classes (byte 22) and the answer's seid.
constexpr u16 kVebUplinkAbsent = 0x0001;
// On and off are separate bits rather than one bit set or cleared; quillo_aq_add_veb sends exactly
// one of them.
constexpr u16 kVebModeOn = 0x0002;
constexpr u16 kVebModeOff = 0x0004;
constexpr u16 kVebNoStatistics = 0x0010;
constexpr u32 kVebFlagsByte = 20;
constexpr u32 kVebTcMapByte = 22;
constexpr u32 kVebSeidByte = 24;
// Tested in the word at byte 20 of the 0x0254-style parameter answer, not sent in a request.
constexpr u16 kVebParamFlag = 0x0001;

// MAC/VLAN lists: the seid word carries the valid bit.
constexpr u16 kSeidValid = 0x8000;
constexpr u32 kElementsSeidByte = 18;
constexpr u32 kCmd0252ElementBytes = 8;

// Promiscuous modes.
constexpr u32 kPromiscChangedByte = 18;
constexpr u32 kPromiscSeidByte = 20;
constexpr u32 kPromiscVlanByte = 22;
// Serves as both the state and the changed mask, so switching full mode off clears the same three
// bits that switching it on sets.
constexpr u16 kPromiscFull = QUILLO_PROMISC_UNICAST | QUILLO_PROMISC_MULTICAST | QUILLO_PROMISC_BROADCAST;
// API version from which unicast promiscuous may be restricted to receive.
constexpr u32 kRxOnlyApi = QUILLO_VERSION(1, 5);

// Cloud filters: the large form's flag (byte 20).
constexpr u32 kCloudBigByte = 20;
constexpr u8 kCloudBig = 1;

// 0x025F gates.
constexpr u16 kCmd025fFirmwareMajor = 6;
constexpr u32 kCmd025fParamBytes = 5;
// The buffer is treated as two equal halves; quillo_aq_cmd_025f copies the first over the second.
constexpr u32 kCmd025fHalf = QUILLO_CMD_025F_BUFFER_BYTES / 2;

// 0x0260 / 0x0261 types with no list, and the type field.
constexpr u16 kElementTypeMask = 0x7;
constexpr u16 kElementTypeNoListA = 4;
constexpr u16 kElementTypeNoListB = 5;
constexpr u16 kElementType0261WithList = 3;

// The answer of the add and get VSI commands: the VSI's seid and number and the firmware's VSI counts.
void TakeVsiResults(const quillo_aq_desc* desc, quillo_vsi_context* context) {
    context->seid = quillo_desc_get16(desc, kParamByte);
    context->vsi_number = quillo_desc_get16(desc, kVsiNumberByte);
    context->vsis_allocated = quillo_desc_get16(desc, kVsisAllocatedByte);
    context->vsis_unallocated = quillo_desc_get16(desc, kVsisUnallocatedByte);
}

// For commands with no buffer: NULL and a length of 0 go down, and the descriptor's flags stay as
// the default fill left them.
quillo_status_code SendDirect(quillo_hw* hw, quillo_aq_desc* desc, quillo_asq_cmd_details* details) {
    return quillo_aq_send_with_recovery(hw, desc, NULL, 0, details);
}

// A command with a buffer of `bytes` to the firmware.
quillo_status_code SendToFirmware(quillo_hw* hw, quillo_aq_desc* desc, void* buffer, u32 bytes,
                                  quillo_asq_cmd_details* details) {
    // TRUE selects the direction host to firmware; the reading commands pass FALSE. The flags are
    // OR-ed in so that those of the default fill survive, and they depend on the length, so they
    // must be computed from the same `bytes` that is sent.
    desc->flags |= quillo_aq_buffer_flags(bytes, TRUE);
    // The length is cut to 16 bits here without a check, so callers must keep `bytes` at 0xFFFF or
    // below. The list commands test this themselves; the others have sizes bounded by a constant
    // or an 8-bit count.
    return quillo_aq_send_with_recovery(hw, desc, buffer, (u16)bytes, details);
}

// Lets a caller pass NULL for a result it does not want.
void PutOptional16(const quillo_aq_desc* desc, u32 byte, u16* out) {
    if (out != NULL) {
        *out = quillo_desc_get16(desc, byte);
    }
}

// A direct command with two 16-bit results, taken on success into the outputs given.
quillo_status_code SendTwoResults(quillo_hw* hw, quillo_aq_desc* desc, u32 firstByte, u16* result1,
                                  u16* result2, quillo_asq_cmd_details* details) {
    const quillo_status_code status = SendDirect(hw, desc, details);
    if (status == QUILLO_STATUS_OK) {
        PutOptional16(desc, firstByte, result1);
        PutOptional16(desc, firstByte + 2, result2);
    }
    return status;
}

// A direct command of up to three words from byte 16, with two optional 16-bit results from `resultByte`.
// `required` is the word the command cannot do without (one of the three): zero refuses it unsent.
quillo_status_code SendWords(quillo_hw* hw, u16 opcode, u16 required, u16 first, u16 second, u16 third,
                             u32 resultByte, u16* result1, u16* result2, quillo_asq_cmd_details* details) {
    // `required` is tested apart from the three words because the mandatory one differs: command
    // 0x0220 passes its third word, the other users their first.
    if (hw == NULL || required == 0) {
        return QUILLO_STATUS_BAD_PARAMETER;
    }
    quillo_aq_desc desc;
    quillo_fill_default_direct_cmd_desc(&desc, opcode);
    quillo_desc_put16(&desc, kParamByte, first);
    quillo_desc_put16(&desc, kParamByte + 2, second);
    // Written even when the command has no third word; those callers pass 0.
    quillo_desc_put16(&desc, kParam1Byte, third);
    return SendTwoResults(hw, &desc, resultByte, result1, result2, details);
}

// A MAC/VLAN list the command can carry: some elements, all in one buffer.
bool MacVlanListOk(const quillo_hw* hw, const quillo_macvlan_element* elements, u16 count) {
    return hw != NULL && elements != NULL && count != 0 &&
           (u32)count * sizeof(quillo_macvlan_element) <= 0xFFFF;
}

// Adding and removing differ only in the opcode, so both lists share this path. The count goes in
// bytes 16-17 and the seid in 18-19.
quillo_status_code SendMacVlan(quillo_hw* hw, u16 opcode, u16 seid, quillo_macvlan_element* elements,
                               u16 count, quillo_asq_cmd_details* details) {
    if (!MacVlanListOk(hw, elements, count)) {
        return QUILLO_STATUS_BAD_PARAMETER;
    }
    const u32 bytes = (u32)count * sizeof(quillo_macvlan_element);
    quillo_aq_desc desc;
    quillo_fill_default_direct_cmd_desc(&desc, opcode);
    quillo_desc_put16(&desc, kParamByte, count);
    // The valid bit is the top bit of the seid word: seid 0x0123 is sent as 0x8123. Seids must
    // therefore fit in the lower 15 bits.
    quillo_desc_put16(&desc, kElementsSeidByte, (u16)(seid | kSeidValid));
    return SendToFirmware(hw, &desc, elements, bytes, details);
}

// Shared by 0x0252 and 0x0253. No length test is needed: 255 elements of 8 bytes make 2040 bytes,
// far below the 16-bit limit.
quillo_status_code SendCmd0252(quillo_hw* hw, u16 opcode, u16 value, void* elements, u8 count,
                               quillo_asq_cmd_details* details) {
    if (hw == NULL || elements == NULL || count == 0) {
        return QUILLO_STATUS_BAD_PARAMETER;
    }
    quillo_aq_desc desc;
    quillo_fill_default_direct_cmd_desc(&desc, opcode);
    quillo_desc_put16(&desc, kParamByte, count);
    // The caller's value gets the same valid bit as the seid of a MAC/VLAN list.
    quillo_desc_put16(&desc, kElementsSeidByte, (u16)(value | kSeidValid));
    return SendToFirmware(hw, &desc, elements, (u32)count * kCmd0252ElementBytes, details);
}

// `changed` names the bits this command is about and `state` gives their new values. A bit set in
// `changed` but clear in `state` is switched off, which is how the callers below turn a mode off;
// a mode missing from `changed` is not addressed. A `vlanWord` of 0 means no VLAN, since a VLAN
// request carries its own valid bit.
quillo_status_code SendPromiscuous(quillo_hw* hw, u16 seid, u16 state, u16 changed, u16 vlanWord,
                                   quillo_asq_cmd_details* details) {
    if (hw == NULL) {
        return QUILLO_STATUS_BAD_PARAMETER;
    }
    quillo_aq_desc desc;
    quillo_fill_default_direct_cmd_desc(&desc, QUILLO_AQC_SET_VSI_PROMISC_MODES);
    quillo_desc_put16(&desc, kParamByte, state);
    quillo_desc_put16(&desc, kPromiscChangedByte, changed);
    quillo_desc_put16(&desc, kPromiscSeidByte, seid);
    quillo_desc_put16(&desc, kPromiscVlanByte, vlanWord);
    return SendDirect(hw, &desc, details);
}

// Serves add and remove, in both element sizes. `first` points at the standard element inside the
// first entry and `elementBytes` is the distance to the next one, so the large form must pass the
// size of its own, bigger record.
quillo_status_code SendCloudFilters(quillo_hw* hw, u16 opcode, u16 seid, quillo_cloud_filter_element* first,
                                    u32 elementBytes, u8 count, BOOLEAN big) {
    // A NULL list is accepted when the count is 0; the command then goes out with a length of 0.
    if (hw == NULL || (first == NULL && count != 0)) {
        return QUILLO_STATUS_BAD_PARAMETER;
    }
    // The large elements carry a standard element at their head. Each key is prepared for this command
    // only and the caller's keys come back afterwards: a key shifted in the caller's array would be shifted
    // again when the same array is sent once more (a retry, or the removal of what it added), and the
    // firmware would then be given a key the caller never asked for.
    auto element = [&](u8 i) {
        return reinterpret_cast<quillo_cloud_filter_element*>(reinterpret_cast<u8*>(first) +
                                                              i * elementBytes);
    };
    // Sized for the largest 8-bit count, 255, so indexes 0 to 254 fit. Only the first `count`
    // entries are filled, and only those are read back.
    u32 keys[UINT8_MAX];
    for (u8 i = 0; i < count; i++) {
        // The key has to be saved before the next call, which may shift it in place and push its
        // top eight bits out; shifting back could not recover them.
        keys[i] = element(i)->tenant_id;
        quillo_prepare_cloud_filter_keys(element(i), 1);
    }
    quillo_aq_desc desc;
    quillo_fill_default_direct_cmd_desc(&desc, opcode);
    quillo_desc_put8(&desc, kParamByte, count);
    // Unlike the MAC/VLAN lists, the seid goes out here without the valid bit.
    quillo_desc_put16(&desc, kElementsSeidByte, seid);
    if (big) {
        quillo_desc_put8(&desc, kCloudBigByte, kCloudBig);
    }
    // These commands never carry the large-buffer flag, whatever their length.
    desc.flags |= QUILLO_AQ_FLAG_INDIRECT | QUILLO_AQ_FLAG_BUFFER_IN;
    const quillo_status_code status =
        quillo_aq_send_with_recovery(hw, &desc, first, (u16)(count * elementBytes), NULL);
    // Runs before the status is returned, on success and failure alike, so the caller's keys are
    // back in either case. Any early return placed between the two loops would leave shifted keys
    // behind.
    for (u8 i = 0; i < count; i++) {
        element(i)->tenant_id = keys[i];
    }
    return status;
}

} // namespace

// `startSeid` is both input and output: its value is sent in bytes 16-17 and the same bytes of the
// descriptor are stored back after the send, whatever the status. A caller that needs the starting
// seid afterwards must keep its own copy.
quillo_status_code quillo_aq_get_switch_config(quillo_hw* hw, void* buffer, u16 size, u16* startSeid,
                                               quillo_asq_cmd_details* details) {
    if (buffer == NULL || size == 0 || startSeid == NULL) {
        return QUILLO_STATUS_BAD_PARAMETER;
    }
    quillo_aq_desc desc;
    quillo_fill_default_direct_cmd_desc(&desc, QUILLO_AQC_GET_SWITCH_CONFIG);
    // FALSE marks the buffer as one the firmware fills.
    desc.flags |= quillo_aq_buffer_flags(size, FALSE);
    quillo_desc_put16(&desc, kParamByte, *startSeid);
    const quillo_status_code status = quillo_aq_send_with_recovery(hw, &desc, buffer, size, details);
    *startSeid = quillo_desc_get16(&desc, kParamByte);
    return status;
}

// The context's seid selects the VSI and must be set beforehand; the properties land in `info`.
// The seid, number and counts are refreshed only on success.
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
        TakeVsiResults(&desc, context);
    }
    return status;
}

// Handles both directions by choosing the opcode from `add`. When `results` is given it must have
// room for four words; it is written only on success.
quillo_status_code quillo_aq_add_rem_ethertype_filter(quillo_hw* hw, const u8* mac, u16 ethertype, u16 flags,
                                                      u16 seid, u16 queue, BOOLEAN add, u16* results,
                                                      quillo_asq_cmd_details* details) {
    if (seid == 0) {
        return QUILLO_STATUS_BAD_PARAMETER;
    }
    quillo_aq_desc desc;
    quillo_fill_default_direct_cmd_desc(&desc, add ? QUILLO_AQC_ADD_ETHERTYPE_FILTER
                                                   : QUILLO_AQC_REMOVE_ETHERTYPE_FILTER);
    // Without a MAC address the six bytes stay as the default fill left them; the ethertype and
    // flags are still sent.
    if (mac != NULL) {
        for (u32 i = 0; i < kMacBytes; i++) {
            quillo_desc_put8(&desc, kParamByte + i, mac[i]);
        }
    }
    quillo_desc_put16(&desc, kEthertypeByte, ethertype);
    quillo_desc_put16(&desc, kFilterFlagsByte, flags);
    quillo_desc_put16(&desc, kFilterSeidByte, seid);
    // The queue is an argument of adding only; on removal it is ignored.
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

// The result is mandatory here, unlike the optional results of the neighbouring commands, so a
// NULL is refused before the shared sender runs.
quillo_status_code quillo_aq_cmd_0201(quillo_hw* hw, u16 first, u16 second, u16* result,
                                      quillo_asq_cmd_details* details) {
    if (result == NULL) {
        return QUILLO_STATUS_BAD_PARAMETER;
    }
    return SendWords(hw, QUILLO_AQC_CMD_0201, first, first, second, 0, kParam1Byte, result, NULL, details);
}

// Returns nothing but the status: both result pointers are NULL, so the result offset passed along
// has no effect.
quillo_status_code quillo_aq_cmd_0202(quillo_hw* hw, u16 first, u16 second, u16 third,
                                      quillo_asq_cmd_details* details) {
    return SendWords(hw, QUILLO_AQC_CMD_0202, first, first, second, third, kParam1Byte, NULL, NULL, details);
}

quillo_status_code quillo_aq_set_port_parameters(quillo_hw* hw, u16 seid, BOOLEAN bit0, BOOLEAN bit1,
                                                 BOOLEAN bit2, quillo_asq_cmd_details* details) {
    if (hw == NULL) {
        return QUILLO_STATUS_BAD_PARAMETER;
    }
    quillo_aq_desc desc;
    quillo_fill_default_direct_cmd_desc(&desc, QUILLO_AQC_SET_PORT_PARAMETERS);
    // All three bits are sent on every call, so there is no "leave unchanged": a caller that wants
    // one bit altered must pass the wanted value of the other two as well. For example, bit0 and
    // bit2 TRUE with bit1 FALSE give 0x5.
    const u16 bits =
        (u16)((bit0 ? kPortParamBit0 : 0) | (bit1 ? kPortParamBit1 : 0) | (bit2 ? kPortParamBit2 : 0));
    quillo_desc_put16(&desc, kParamByte, bits);
    quillo_desc_put16(&desc, kPortParamSeidByte, seid);
    return SendDirect(hw, &desc, details);
}

// The firmware fills the buffer with elements of QUILLO_SWITCH_ELEMENT_BYTES each. `count` is not
// written into the descriptor; it only sets the buffer length.
quillo_status_code quillo_aq_cmd_0204(quillo_hw* hw, void* buffer, u16 count, u8* result,
                                      quillo_asq_cmd_details* details) {
    // Computed in 32 bits before the test, so an oversized count is refused instead of being cut
    // to a short length.
    const u32 bytes = (u32)count * QUILLO_SWITCH_ELEMENT_BYTES;
    if (hw == NULL || buffer == NULL || count == 0 || bytes > 0xFFFF) {
        return QUILLO_STATUS_BAD_PARAMETER;
    }
    quillo_aq_desc desc;
    quillo_fill_default_direct_cmd_desc(&desc, QUILLO_AQC_CMD_0204);
    desc.flags |= quillo_aq_buffer_flags(bytes, FALSE);
    const quillo_status_code status = quillo_aq_send_with_recovery(hw, &desc, buffer, (u16)bytes, details);
    if (status == QUILLO_STATUS_OK && result != NULL) {
        *result = quillo_desc_get8(&desc, kParamByte);
    }
    return status;
}

quillo_status_code quillo_aq_set_switch_config(quillo_hw* hw, u16 first, u16 second, u8 third,
                                               quillo_asq_cmd_details* details) {
    if (hw == NULL) {
        return QUILLO_STATUS_BAD_PARAMETER;
    }
    quillo_aq_desc desc;
    quillo_fill_default_direct_cmd_desc(&desc, QUILLO_AQC_SET_SWITCH_CONFIG);
    quillo_desc_put16(&desc, kParamByte, first);
    quillo_desc_put16(&desc, kParamByte + 2, second);
    // The tags come from the `hw` record, not from the arguments, and are sent only when the flag
    // says the device takes them. Otherwise bytes 20-25 stay as the default fill left them.
    if ((hw->flags & QUILLO_FLAG_SWITCH_TAG_VALUES) != 0) {
        quillo_desc_put16(&desc, kSwitchTagByte, hw->switch_tag);
        quillo_desc_put16(&desc, kFirstTagByte, hw->first_tag);
        quillo_desc_put16(&desc, kSecondTagByte, hw->second_tag);
    }
    quillo_desc_put8(&desc, kSwitchConfigThirdByte, third);
    return SendDirect(hw, &desc, details);
}

// Before the call the context must hold the uplink seid, connection type, VF number, flags and
// `info`. On success it also holds the new VSI's seid and number, which the later get and update
// commands rely on.
quillo_status_code quillo_aq_add_vsi(quillo_hw* hw, quillo_vsi_context* context,
                                     quillo_asq_cmd_details* details) {
    if (hw == NULL || context == NULL) {
        return QUILLO_STATUS_BAD_PARAMETER;
    }
    quillo_aq_desc desc;
    quillo_fill_default_direct_cmd_desc(&desc, QUILLO_AQC_ADD_VSI);
    quillo_desc_put16(&desc, kParamByte, context->uplink_seid);
    // One byte is written here, while the answer returns the 16-bit VSI number from bytes 18-19.
    quillo_desc_put8(&desc, kVsiConnectionTypeByte, context->connection_type);
    quillo_desc_put8(&desc, kVsiVfNumberByte, context->vf_num);
    quillo_desc_put16(&desc, kVsiFlagsByte, context->flags);
    const quillo_status_code status =
        SendToFirmware(hw, &desc, context->info, QUILLO_VSI_PROPERTIES_BYTES, details);
    if (status == QUILLO_STATUS_OK) {
        TakeVsiResults(&desc, context);
    }
    return status;
}

// Sends `info` as the properties of the VSI named by the context's seid, so fill `info` first, for
// instance with quillo_aq_get_vsi_params.
quillo_status_code quillo_aq_update_vsi_params(quillo_hw* hw, quillo_vsi_context* context,
                                               quillo_asq_cmd_details* details) {
    if (hw == NULL || context == NULL) {
        return QUILLO_STATUS_BAD_PARAMETER;
    }
    quillo_aq_desc desc;
    quillo_fill_default_direct_cmd_desc(&desc, QUILLO_AQC_UPDATE_VSI_PARAMS);
    quillo_desc_put16(&desc, kParamByte, context->seid);
    const quillo_status_code status =
        SendToFirmware(hw, &desc, context->info, QUILLO_VSI_PROPERTIES_BYTES, details);
    // The two counts are taken whatever the status, unlike in the add and get commands. The seid
    // and number are left alone, so the context keeps naming the same VSI.
    context->vsis_allocated = quillo_desc_get16(&desc, kVsisAllocatedByte);
    context->vsis_unallocated = quillo_desc_get16(&desc, kVsisUnallocatedByte);
    return status;
}

// The third word is the mandatory one. The result is read from bytes 16-17, where the first word
// was sent.
quillo_status_code quillo_aq_cmd_0220(quillo_hw* hw, u16 first, u16 second, u16 third, u16* result) {
    return SendWords(hw, QUILLO_AQC_CMD_0220, third, first, second, third, kParamByte, result, NULL, NULL);
}

// `vebSeid` is optional and written only on success; the seid it receives is what
// quillo_aq_delete_element needs to remove the VEB again.
quillo_status_code quillo_aq_add_veb(quillo_hw* hw, u16 uplinkSeid, u16 downlinkSeid, u8 tcMap, BOOLEAN mode,
                                     u16* vebSeid, BOOLEAN statistics, quillo_asq_cmd_details* details) {
    // A VEB hangs between two elements, or (both zero) stands as a floating VEB.
    if (hw == NULL || (uplinkSeid == 0) != (downlinkSeid == 0)) {
        return QUILLO_STATUS_BAD_PARAMETER;
    }
    quillo_aq_desc desc;
    quillo_fill_default_direct_cmd_desc(&desc, QUILLO_AQC_ADD_VEB);
    quillo_desc_put16(&desc, kParamByte, uplinkSeid);
    quillo_desc_put16(&desc, kParamByte + 2, downlinkSeid);
    // The statistics bit is inverted: it is set when statistics are not wanted. An uplink of 5
    // with mode TRUE and no statistics gives 0x0002 | 0x0010 = 0x0012; a floating VEB with mode
    // FALSE and statistics gives 0x0001 | 0x0004 = 0x0005.
    u16 flags = uplinkSeid == 0 ? kVebUplinkAbsent : 0;
    flags |= mode ? kVebModeOn : kVebModeOff;
    if (!statistics) {
        flags |= kVebNoStatistics;
    }
    quillo_desc_put16(&desc, kVebFlagsByte, flags);
    quillo_desc_put8(&desc, kVebTcMapByte, tcMap);
    const quillo_status_code status = SendDirect(hw, &desc, details);
    if (status == QUILLO_STATUS_OK) {
        PutOptional16(&desc, kVebSeidByte, vebSeid);
    }
    return status;
}

// Each output is optional. They are read from consecutive words, bytes 18 to 27, and the second of
// them is reduced to its lowest bit and returned as TRUE or FALSE.
quillo_status_code quillo_aq_get_veb_parameters(quillo_hw* hw, u16 seid, u16* first, BOOLEAN* flag,
                                                u16* third, u16* fourth, u16* fifth,
                                                quillo_asq_cmd_details* details) {
    if (hw == NULL || seid == 0) {
        return QUILLO_STATUS_BAD_PARAMETER;
    }
    quillo_aq_desc desc;
    quillo_fill_default_direct_cmd_desc(&desc, QUILLO_AQC_GET_VEB_PARAMETERS);
    quillo_desc_put16(&desc, kParamByte, seid);
    const quillo_status_code status = SendDirect(hw, &desc, details);
    if (status == QUILLO_STATUS_OK) {
        PutOptional16(&desc, 18, first);
        if (flag != NULL) {
            *flag = (quillo_desc_get16(&desc, 20) & kVebParamFlag) != 0 ? TRUE : FALSE;
        }
        PutOptional16(&desc, 22, third);
        PutOptional16(&desc, 24, fourth);
        PutOptional16(&desc, 26, fifth);
    }
    return status;
}

// Works from the seid alone, with no hint of the element's kind; 0 is refused because it names no
// element.
quillo_status_code quillo_aq_delete_element(quillo_hw* hw, u16 seid, quillo_asq_cmd_details* details) {
    if (hw == NULL || seid == 0) {
        return QUILLO_STATUS_BAD_PARAMETER;
    }
    quillo_aq_desc desc;
    quillo_fill_default_direct_cmd_desc(&desc, QUILLO_AQC_DELETE_ELEMENT);
    quillo_desc_put16(&desc, kParamByte, seid);
    return SendDirect(hw, &desc, details);
}

quillo_status_code quillo_aq_add_macvlan(quillo_hw* hw, u16 seid, quillo_macvlan_element* elements, u16 count,
                                         quillo_asq_cmd_details* details) {
    // Tested here as well as in SendMacVlan because the loop below reads the elements before that
    // function is reached.
    if (!MacVlanListOk(hw, elements, count)) {
        return QUILLO_STATUS_BAD_PARAMETER;
    }
    for (u16 i = 0; i < count; i++) {
        // The lowest bit of a MAC address's first byte marks a group address: 01:00:5E:00:00:01
        // and the broadcast address have it, 02:00:00:00:00:01 does not. The flag is set in the
        // caller's array and stays there after the call; it is never cleared here.
        if ((elements[i].mac_addr[0] & 0x01) != 0) {
            elements[i].flags |= QUILLO_MACVLAN_GROUP_ADDRESS;
        }
    }
    return SendMacVlan(hw, QUILLO_AQC_ADD_MACVLAN, seid, elements, count, details);
}

// The flags go out as the caller set them; the group-address marking is done only when adding.
quillo_status_code quillo_aq_remove_macvlan(quillo_hw* hw, u16 seid, quillo_macvlan_element* elements,
                                            u16 count, quillo_asq_cmd_details* details) {
    return SendMacVlan(hw, QUILLO_AQC_REMOVE_MACVLAN, seid, elements, count, details);
}

quillo_status_code quillo_aq_cmd_0252(quillo_hw* hw, u16 value, void* elements, u8 count,
                                      quillo_asq_cmd_details* details) {
    return SendCmd0252(hw, QUILLO_AQC_CMD_0252, value, elements, count, details);
}

quillo_status_code quillo_aq_cmd_0253(quillo_hw* hw, u16 value, void* elements, u8 count,
                                      quillo_asq_cmd_details* details) {
    return SendCmd0252(hw, QUILLO_AQC_CMD_0253, value, elements, count, details);
}

// ---- promiscuous modes ----

quillo_status_code quillo_aq_set_vsi_unicast_promiscuous(quillo_hw* hw, u16 seid, BOOLEAN on,
                                                         quillo_asq_cmd_details* details, BOOLEAN rxOnly) {
    if (hw == NULL) {
        return QUILLO_STATUS_BAD_PARAMETER;
    }
    // Older firmware interfaces do not get the receive-only bit at all, neither in the state nor
    // in the changed mask; `rxOnly` is then ignored without an error.
    const bool rxOnlyKnown = quillo_api_version(hw) >= kRxOnlyApi;
    u16 state = on ? QUILLO_PROMISC_UNICAST : 0;
    u16 changed = QUILLO_PROMISC_UNICAST;
    if (rxOnlyKnown) {
        // Put in the changed mask even when receive-only is not wanted. Otherwise a restriction
        // set by an earlier call would remain when the mode is later switched on without it, or
        // switched off.
        changed |= QUILLO_PROMISC_RX_ONLY;
        if (on && rxOnly) {
            state |= QUILLO_PROMISC_RX_ONLY;
        }
    }
    return SendPromiscuous(hw, seid, state, changed, 0, details);
}

quillo_status_code quillo_aq_set_vsi_multicast_promiscuous(quillo_hw* hw, u16 seid, BOOLEAN on,
                                                           quillo_asq_cmd_details* details) {
    return SendPromiscuous(hw, seid, on ? QUILLO_PROMISC_MULTICAST : 0, QUILLO_PROMISC_MULTICAST, 0, details);
}

quillo_status_code quillo_aq_set_vsi_broadcast(quillo_hw* hw, u16 seid, BOOLEAN on,
                                               quillo_asq_cmd_details* details) {
    return SendPromiscuous(hw, seid, on ? QUILLO_PROMISC_BROADCAST : 0, QUILLO_PROMISC_BROADCAST, 0, details);
}

// Switches unicast, multicast and broadcast in one command, so no moment exists where only some of
// the three requests have been sent. The receive-only bit is not touched.
quillo_status_code quillo_aq_set_vsi_full_promiscuous(quillo_hw* hw, u16 seid, BOOLEAN on,
                                                      quillo_asq_cmd_details* details) {
    return SendPromiscuous(hw, seid, on ? kPromiscFull : 0, kPromiscFull, 0, details);
}

quillo_status_code quillo_aq_set_vsi_promisc_flag_0008(quillo_hw* hw, u16 seid,
                                                       quillo_asq_cmd_details* details) {
    return SendPromiscuous(hw, seid, QUILLO_PROMISC_FLAG_0008, QUILLO_PROMISC_FLAG_0008, 0, details);
}

// Counterpart of the setter above: the bit stays in the changed mask while the state is 0.
quillo_status_code quillo_aq_clear_vsi_promisc_flag_0008(quillo_hw* hw, u16 seid,
                                                         quillo_asq_cmd_details* details) {
    return SendPromiscuous(hw, seid, 0, QUILLO_PROMISC_FLAG_0008, 0, details);
}

quillo_status_code quillo_aq_set_vsi_promisc_flag_0010(quillo_hw* hw, u16 seid, BOOLEAN on,
                                                       quillo_asq_cmd_details* details) {
    return SendPromiscuous(hw, seid, on ? QUILLO_PROMISC_FLAG_0010 : 0, QUILLO_PROMISC_FLAG_0010, 0, details);
}

// The valid bit tells the firmware that the VLAN word counts; without it VLAN 0 could not be told
// from "no VLAN". The receive-only bit is not used in this form.
quillo_status_code quillo_aq_set_vsi_unicast_promiscuous_on_vlan(quillo_hw* hw, u16 seid, BOOLEAN on,
                                                                 u16 vlan, quillo_asq_cmd_details* details) {
    return SendPromiscuous(hw, seid, on ? QUILLO_PROMISC_UNICAST : 0, QUILLO_PROMISC_UNICAST,
                           (u16)(vlan | QUILLO_PROMISC_VLAN_VALID), details);
}

quillo_status_code quillo_aq_set_vsi_multicast_promiscuous_on_vlan(quillo_hw* hw, u16 seid, BOOLEAN on,
                                                                   u16 vlan,
                                                                   quillo_asq_cmd_details* details) {
    return SendPromiscuous(hw, seid, on ? QUILLO_PROMISC_MULTICAST : 0, QUILLO_PROMISC_MULTICAST,
                           (u16)(vlan | QUILLO_PROMISC_VLAN_VALID), details);
}

quillo_status_code quillo_aq_set_vsi_broadcast_on_vlan(quillo_hw* hw, u16 seid, BOOLEAN on, u16 vlan,
                                                       quillo_asq_cmd_details* details) {
    return SendPromiscuous(hw, seid, on ? QUILLO_PROMISC_BROADCAST : 0, QUILLO_PROMISC_BROADCAST,
                           (u16)(vlan | QUILLO_PROMISC_VLAN_VALID), details);
}

// ---- commands 0x0255 to 0x0259 ----

quillo_status_code quillo_aq_cmd_0255(quillo_hw* hw, BOOLEAN extended, u16 second, u16 third, u16 fourth,
                                      u16* result1, u16* result2, quillo_asq_cmd_details* details) {
    if (hw == NULL || second == 0) {
        return QUILLO_STATUS_BAD_PARAMETER;
    }
    quillo_aq_desc desc;
    quillo_fill_default_direct_cmd_desc(&desc, QUILLO_AQC_CMD_0255);
    quillo_desc_put16(&desc, kParamByte + 2, second);
    quillo_desc_put16(&desc, kParam1Byte, third);
    if (extended) {
        quillo_desc_put16(&desc, kParamByte, 1);
        quillo_desc_put16(&desc, kParam1Byte + 2, fourth);
    }
    return SendTwoResults(hw, &desc, kAddrLowByte, result1, result2, details);
}

quillo_status_code quillo_aq_cmd_0256(quillo_hw* hw, u16 first, u16 second, u16* result1, u16* result2,
                                      quillo_asq_cmd_details* details) {
    return SendWords(hw, QUILLO_AQC_CMD_0256, first, first, second, 0, kAddrLowByte, result1, result2,
                     details);
}

// The list holds `count` 16-bit words, at most 510 bytes, and goes from host to firmware.
quillo_status_code quillo_aq_cmd_0257(quillo_hw* hw, u16 first, u16 second, u8 count, u16* list, u16* result1,
                                      u16* result2, quillo_asq_cmd_details* details) {
    if (hw == NULL || first == 0 || count == 0 || list == NULL) {
        return QUILLO_STATUS_BAD_PARAMETER;
    }
    quillo_aq_desc desc;
    quillo_fill_default_direct_cmd_desc(&desc, QUILLO_AQC_CMD_0257);
    quillo_desc_put16(&desc, kParamByte, first);
    quillo_desc_put16(&desc, kParamByte + 2, second);
    quillo_desc_put8(&desc, kParam1Byte, count);
    const quillo_status_code status = SendToFirmware(hw, &desc, list, count * sizeof(u16), details);
    if (status == QUILLO_STATUS_OK) {
        // The first result occupies the bytes that carried the count in the request, so it means
        // something only after a successful send.
        PutOptional16(&desc, kParam1Byte, result1);
        PutOptional16(&desc, kParam1Byte + 2, result2);
    }
    return status;
}

quillo_status_code quillo_aq_cmd_0258(quillo_hw* hw, u16 first, u16 second, u16* result1, u16* result2,
                                      quillo_asq_cmd_details* details) {
    return SendWords(hw, QUILLO_AQC_CMD_0258, first, first, second, 0, kParam1Byte, result1, result2,
                     details);
}

quillo_status_code quillo_aq_cmd_0259(quillo_hw* hw, u16 first, u16 second, u16 third, u16* result1,
                                      u16* result2, quillo_asq_cmd_details* details) {
    return SendWords(hw, QUILLO_AQC_CMD_0259, first, first, second, third, kAddrLowByte, result1, result2,
                     details);
}

// ---- cloud filters ----

void quillo_prepare_cloud_filter_keys(quillo_cloud_filter_element* elements, u8 count) {
    if (elements == NULL) {
        return;
    }
    for (u8 i = 0; i < count; i++) {
        const u16 type = (u16)((elements[i].flags & QUILLO_CLOUD_FILTER_TUNNEL_TYPE_MASK) >>
                               QUILLO_CLOUD_FILTER_TUNNEL_TYPE_SHIFT);
        // Only this tunnel type wants its key moved up by one byte: 0x00123456 becomes 0x12345600.
        // The keys of the other types go out as given.
        if (type == QUILLO_CLOUD_FILTER_TUNNEL_TYPE_KEY_SHIFTED) {
            elements[i].tenant_id <<= 8;
        }
    }
}

quillo_status_code quillo_aq_add_cloud_filters(quillo_hw* hw, u16 seid, quillo_cloud_filter_element* elements,
                                               u8 count) {
    return SendCloudFilters(hw, QUILLO_AQC_ADD_CLOUD_FILTERS, seid, elements, sizeof(*elements), count,
                            FALSE);
}

quillo_status_code quillo_aq_add_cloud_filters_big(quillo_hw* hw, u16 seid,
                                                   quillo_cloud_filter_element_big* elements, u8 count) {
    // The address of the embedded element is formed only for a non-NULL list; NULL is passed on so
    // that the shared sender can refuse it or accept it with a count of 0.
    return SendCloudFilters(hw, QUILLO_AQC_ADD_CLOUD_FILTERS, seid,
                            elements != NULL ? &elements->element : NULL, sizeof(*elements), count, TRUE);
}

quillo_status_code quillo_aq_remove_cloud_filters(quillo_hw* hw, u16 seid,
                                                  quillo_cloud_filter_element* elements, u8 count) {
    return SendCloudFilters(hw, QUILLO_AQC_REMOVE_CLOUD_FILTERS, seid, elements, sizeof(*elements), count,
                            FALSE);
}

// Uses the same large layout and flag as the matching add, with only the opcode changed.
quillo_status_code quillo_aq_remove_cloud_filters_big(quillo_hw* hw, u16 seid,
                                                      quillo_cloud_filter_element_big* elements, u8 count) {
    return SendCloudFilters(hw, QUILLO_AQC_REMOVE_CLOUD_FILTERS, seid,
                            elements != NULL ? &elements->element : NULL, sizeof(*elements), count, TRUE);
}

// ---- commands 0x025E to 0x0261 ----

quillo_status_code quillo_aq_cmd_025e(quillo_hw* hw, quillo_asq_cmd_details* details) {
    if (hw == NULL) {
        return QUILLO_STATUS_BAD_PARAMETER;
    }
    quillo_aq_desc desc;
    quillo_fill_default_direct_cmd_desc(&desc, QUILLO_AQC_CMD_025E);
    return SendDirect(hw, &desc, details);
}

quillo_status_code quillo_aq_cmd_025f(quillo_hw* hw, const u8* bytes, u8* buffer) {
    if (hw == NULL || bytes == NULL || buffer == NULL) {
        return QUILLO_STATUS_BAD_PARAMETER;
    }
    // Both gates come before the descriptor is built, and their distinct codes let a caller tell a
    // device without this command from a firmware that is too old for it.
    if (hw->mac_type == QUILLO_MAC_G2) {
        return QUILLO_STATUS_DEVICE_UNSUPPORTED;
    }
    if (hw->aq.fw_maj_ver < kCmd025fFirmwareMajor) {
        return QUILLO_STATUS_NOT_ALLOWED;
    }
    quillo_aq_desc desc;
    quillo_fill_default_direct_cmd_desc(&desc, QUILLO_AQC_CMD_025F);
    // `bytes` must hold at least five bytes; they go to descriptor bytes 16 to 20.
    for (u32 i = 0; i < kCmd025fParamBytes; i++) {
        quillo_desc_put8(&desc, kParamByte + i, bytes[i]);
    }
    const quillo_status_code status = SendToFirmware(hw, &desc, buffer, QUILLO_CMD_025F_BUFFER_BYTES, NULL);
    // Done whatever the status. The caller's second half is overwritten, so anything needed from
    // it must be read before this call.
    std::memcpy(buffer + kCmd025fHalf, buffer, kCmd025fHalf);
    return status;
}

// Common sender for 0x0260 and 0x0261, which check beforehand whether the type needs a list. The
// results come back in the words that carried the type, count and value.
quillo_status_code quillo_aq_send_element_list(quillo_hw* hw, u16 opcode, u16 seid, u16 type, u16 value,
                                               u16 count, u16* list, quillo_asq_cmd_details* details,
                                               u16* result1, u16* result2, u16* result3) {
    // Without a list the length is 0 and the command goes out direct, though `count` is still sent
    // in its parameter word. With a list, 32767 entries make 65534 bytes and pass; 32768 make
    // 65536 and are refused.
    const u32 bytes = list != NULL ? (u32)count * sizeof(u16) : 0;
    if (hw == NULL || bytes > 0xFFFF) {
        return QUILLO_STATUS_BAD_PARAMETER;
    }
    quillo_aq_desc desc;
    quillo_fill_default_direct_cmd_desc(&desc, opcode);
    quillo_desc_put16(&desc, kParamByte, seid);
    quillo_desc_put16(&desc, kParamByte + 2, type & kElementTypeMask);
    quillo_desc_put16(&desc, kParam1Byte, count);
    quillo_desc_put16(&desc, kParam1Byte + 2, value);
    const quillo_status_code status =
        list != NULL ? SendToFirmware(hw, &desc, list, bytes, details) : SendDirect(hw, &desc, details);
    // The results are also taken when the firmware answers that it has no space left, although the
    // returned status is then a failure. On other errors the outputs are untouched.
    if (status == QUILLO_STATUS_OK || hw->aq.asq_last_status == QUILLO_AQ_RC_ENOSPC) {
        PutOptional16(&desc, kParamByte + 2, result1);
        PutOptional16(&desc, kParam1Byte, result2);
        PutOptional16(&desc, kParam1Byte + 2, result3);
    }
    return status;
}

quillo_status_code quillo_aq_cmd_0260(quillo_hw* hw, u16 first, u16 type, u16 value, u16 count, u16* list,
                                      quillo_asq_cmd_details* details, u16* result1, u16* result2,
                                      u16* result3) {
    // The full type is passed on and masked again by the sender; the copy here only decides
    // whether the list is mandatory.
    const u16 t = type & kElementTypeMask;
    if (t != kElementTypeNoListA && t != kElementTypeNoListB && (count == 0 || list == NULL)) {
        return QUILLO_STATUS_BAD_PARAMETER;
    }
    return quillo_aq_send_element_list(hw, QUILLO_AQC_CMD_0260, first, type, value, count, list, details,
                                       result1, result2, result3);
}

// The list is mandatory for one type only, the reverse of 0x0260, where it is mandatory for all
// but two.
quillo_status_code quillo_aq_cmd_0261(quillo_hw* hw, u16 first, u16 type, u16 value, u16 count, u16* list,
                                      quillo_asq_cmd_details* details, u16* result1, u16* result2) {
    if ((type & kElementTypeMask) == kElementType0261WithList && (count == 0 || list == NULL)) {
        return QUILLO_STATUS_BAD_PARAMETER;
    }
    // The first result word is dropped, so this function's `result1` and `result2` are the
    // sender's second and third, from bytes 20 and 22.
    return quillo_aq_send_element_list(hw, QUILLO_AQC_CMD_0261, first, type, value, count, list, details,
                                       NULL, result1, result2);
}
