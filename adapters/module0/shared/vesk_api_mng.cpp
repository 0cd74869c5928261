// API forwarders into the manageability layer.
#include "vesk_api.h"
#include "vesk_link.h"
#include "vesk_mng.h"

// Passes manageability calls straight to the generic routines with arguments and results
// unchanged; no operation table is consulted, so chips cannot override them here and there is no
// empty-slot answer as in the slot wrappers.
bool vesk_enable_tx_pkt_filtering(vesk_hw* hw) {
    return vesk_enable_tx_pkt_filtering_generic(hw);
}

s32 vesk_mng_enable_host_if(vesk_hw* hw) {
    return vesk_mng_enable_host_if_generic(hw);
}

s32 vesk_mng_host_if_write(vesk_hw* hw, const u8* buffer, u16 length, u16 offset, u8* sum) {
    return vesk_mng_host_if_write_generic(hw, buffer, length, offset, sum);
}

s32 vesk_mng_write_cmd_header(vesk_hw* hw, vesk_host_mng_command_header* header) {
    return vesk_mng_write_cmd_header_generic(hw, header);
}

s32 vesk_mng_write_dhcp_info(vesk_hw* hw, const u8* buffer, u16 length) {
    return vesk_mng_write_dhcp_info_generic(hw, buffer, length);
}
