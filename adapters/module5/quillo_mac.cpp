// The station address and the main VSI's filters (quillo_mac.h).
#include "quillo_mac.h"

#include <cstring>

#include "hwadebug.h"
#include "hwastatus.h"
#include "shared/quillo_aq_cmd.h"

namespace {

// The MAC address read answers the LAN address in bytes 0-5 of 24, valid when its flags carry 0x0010.
constexpr u32 kAddressReplyBytes = 24;
constexpr u16 kLanAddressValid = 0x0010;
constexpr u32 kAddressBytes = 6;

} // namespace

HWA_STATUS _HwaQuilloReadAdapterMacAddress(HWA_ADAPTER_HANDLE handle, u8* address) {
    HWA_QUILLO_ADAPTER_HEAD* head = _HwaQuilloHeadOf(handle);
    if (head == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (address == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const HWA_STATUS status = _HwaQuilloAcquireToolsAq(handle, TRUE);
    if (status != HWA_SUCCESS) {
        return status;
    }
    u8 reply[kAddressReplyBytes] = {};
    u16 flags = 0;
    const quillo_status_code result = quillo_aq_mac_address_read(&head->hw, &flags, reply, NULL);
    (void)_HwaQuilloReleaseToolsAq(handle);
    // Without a valid LAN address the firmware has none to give: the caller's bytes are not an address.
    if (result != QUILLO_STATUS_OK || (flags & kLanAddressValid) == 0) {
        return HWA_HARDWARE_FAILURE;
    }
    std::memcpy(address, reply, kAddressBytes);
    return HWA_SUCCESS;
}
