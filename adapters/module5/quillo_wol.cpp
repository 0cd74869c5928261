// Module 5 glue: wake-up filters and status, FCoE receive filtering, the stored transmit offload context,
// the part-number string and the operations the family answers with a fixed value.
#include "quillo_wol.h"

#include <cstring>

#include "device_api.h"
#include "device_api2.h"
#include "device_i.h"
#include "hwadebug.h"
#include "hwastatus.h"
#include "quillo_i.h"
#include "quillo_nvm_own.h"
#include "quillo_tools_aq.h"
#include "shared/quillo_link.h"
#include "shared/quillo_regs.h"
#include "shared/quillo_rx_ctl.h"

namespace {

struct FilterWord {
    u32 request;
    u32 word;
};
// The filter word written for each library request; any other request gets kDefaultFilterWord.
constexpr FilterWord kFilterWords[] = {{1, 1}, {2, 2}, {HWA_QUILLO_WAKE_FILTER_REQUEST_ALL, 11}};
constexpr u32 kDefaultFilterWord = 1;

constexpr u32 kAllOnes = 0xFFFFFFFFu;
constexpr u32 kMsixVectorMask = 0xFFFFFFFFu;
// The main VSI's number is its seid less this.
constexpr u32 kFirstVsiSeid = 512;

u32 FilterWordOf(u32 request) {
    for (const FilterWord& row : kFilterWords) {
        if (row.request == request) {
            return row.word;
        }
    }
    return kDefaultFilterWord;
}

// The PF's copy of a wake-up register: PF 0's while the NVM is being programmed or the firmware is a debug
// build, which serve every PF from it.
u32 PfOffset(HWA_ADAPTER_HANDLE handle, const HWA_QUILLO_ADAPTER_INTERFACE* iface) {
    if (HwaGetNvmProgrammingMode(handle) != 0 || iface->head.access.DebugFirmware == 1) {
        return 0;
    }
    return 4u * _HwaQuilloGetPfId(handle);
}

// A register the firmware could not read is left alone: writing the bits alone would clear the others.
void SetBitsAq(HWA_ADAPTER_HANDLE handle, u32 offset, u32 bits) {
    u32 value = 0;
    if (_HwaQuilloReadMacRegister32Aq(handle, offset, &value) == HWA_SUCCESS) {
        (void)_HwaQuilloWriteMacRegister32Aq(handle, offset, value | bits);
    }
}

void ModifyRxControl(HWA_ADAPTER_HANDLE handle, u32 clear, u32 set) {
    (void)_HwaQuilloWithToolsAq(handle, [&](quillo_hw* hw) {
        const u32 value = quillo_read_rx_ctl(hw, QUILLO_RSS_HASH_ENABLE_1);
        quillo_write_rx_ctl(hw, QUILLO_RSS_HASH_ENABLE_1, (value & ~clear) | set);
        return HWA_SUCCESS;
    });
}

} // namespace

// ---- wake-up ------------------------------------------------------------------------------------------------

HWA_STATUS _HwaQuilloSetWakeUpFilters(HWA_ADAPTER_HANDLE handle, u32 filters) {
    const HWA_QUILLO_ADAPTER_INTERFACE* iface = _HwaQuilloInterfaceOf(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    const u32 pf = PfOffset(handle, iface);
    SetBitsAq(handle, QUILLO_WAKE_PF_ENABLE + pf, QUILLO_WAKE_PF_ENABLE_BIT);
    SetBitsAq(handle, QUILLO_WAKE_CONTROL + pf, QUILLO_WAKE_CONTROL_BIT);
    SetBitsAq(handle, QUILLO_WAKE_GLOBAL_ENABLE, QUILLO_WAKE_GLOBAL_ENABLE_BIT);
    (void)_HwaQuilloWriteMacRegister32Aq(handle, QUILLO_WAKE_FILTER + pf, FilterWordOf(filters));
    return HWA_SUCCESS;
}

HWA_STATUS _HwaQuilloClearWakeUpStatus(HWA_ADAPTER_HANDLE handle) {
    const HWA_QUILLO_ADAPTER_INTERFACE* iface = _HwaQuilloInterfaceOf(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    return _HwaQuilloWriteMacRegister32Aq(handle, QUILLO_WAKE_STATUS + PfOffset(handle, iface), kAllOnes);
}

HWA_STATUS _HwaQuilloGetWakeUpStatus(HWA_ADAPTER_HANDLE handle, u32* status) {
    const HWA_QUILLO_ADAPTER_INTERFACE* iface = _HwaQuilloInterfaceOf(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (status == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // The PF's own status, the one ClearWakeUpStatus clears.
    u32 value = 0;
    const HWA_STATUS read = HwaReadMacRegister32(handle, QUILLO_WAKE_STATUS + PfOffset(handle, iface), &value);
    if (read != HWA_SUCCESS) {
        return read;
    }
    if ((value & QUILLO_WAKE_STATUS_WOKEN) == 0) {
        return HWA_SUCCESS;
    }
    if ((value & QUILLO_WAKE_STATUS_LINK_CHANGE) != 0) {
        *status |= HWA_QUILLO_WAKE_REPORT_LINK;
    }
    if ((value & QUILLO_WAKE_STATUS_MAGIC) != 0) {
        *status |= HWA_QUILLO_WAKE_REPORT_MAGIC;
    }
    return HWA_SUCCESS;
}

// ---- FCoE receive filtering ---------------------------------------------------------------------------------

HWA_STATUS _HwaQuilloEnableRxFcoeFiltering(HWA_ADAPTER_HANDLE handle, BOOLEAN enable) {
    const HWA_QUILLO_ADAPTER_INTERFACE* iface = _HwaQuilloInterfaceOf(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (!enable) {
        ModifyRxControl(handle, QUILLO_FCOE_RX_CONTROL_BITS, 0);
        return HWA_NOT_IMPLEMENTED;
    }
    (void)_HwaModifyMacReg(handle, QUILLO_PF_FILTER_CONTROL, 0, QUILLO_PFQF_CTL_SWITCH_2);
    ModifyRxControl(handle, 0, QUILLO_FCOE_RX_CONTROL_BITS);
    (void)_HwaModifyMacReg(handle, QUILLO_FCOE_DROP_CONTROL, QUILLO_FCOE_DROP_CONTROL_BIT, 0);
    (void)_HwaModifyMacReg(handle, QUILLO_FCOE_FILTER_CONTROL, QUILLO_FCOE_FILTER_CONTROL_BITS, 0);
    // Without the main VSI (its seid below the first VSI's) there is no VSI register to set.
    const u32 seid = iface->head.access.MainVsiSeid & 0xFFFFu;
    if (seid < kFirstVsiSeid) {
        return HWA_PARAMETER_INVALID;
    }
    return _HwaModifyMacReg(handle, QUILLO_FCOE_VSI_CONTROL + 4 * (seid - kFirstVsiSeid), 0,
                            QUILLO_FCOE_VSI_CONTROL_BIT);
}

// ---- transmit offload context -------------------------------------------------------------------------------

HWA_STATUS _HwaQuilloSetTransmitOffloadContext(HWA_ADAPTER_HANDLE handle, HWA_TX_OFFLOAD_CONTEXT* context) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (context == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // The flags, the payload length and the changed flag change per frame and do not make a new context.
    HWA_TX_OFFLOAD_CONTEXT before = adapter->TxOffloadContext;
    before.HeaderFlags = context->HeaderFlags;
    before.PayloadLength = context->PayloadLength;
    before.ContextChanged = context->ContextChanged;
    const bool changed = std::memcmp(&before, context, sizeof(before)) != 0;
    adapter->TxOffloadContext = *context;
    if (changed) {
        adapter->TxOffloadContext.ContextChanged = 1;
    }
    return HWA_SUCCESS;
}

// ---- part number and the fixed answers ----------------------------------------------------------------------

HWA_STATUS _HwaQuilloReadPartNumberString(HWA_ADAPTER_HANDLE handle, char* buffer, u32* length) {
    HWA_QUILLO_ADAPTER_HEAD* head = _HwaQuilloHeadOf(handle);
    if (head == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (buffer == NULL || length == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const HWA_STATUS owned = _HwaQuilloAcquireFlashOwnership(handle, FALSE);
    if (owned != HWA_SUCCESS) {
        return owned;
    }
    HWA_STATUS status = HWA_SUCCESS;
    if (quillo_read_pba_string(&head->hw, reinterpret_cast<u8*>(buffer), *length) != QUILLO_STATUS_OK) {
        HwaMaskedDebugPrint(HWA_DEBUG_EEPROM, "ERROR: Failed to read Part Number string.\n");
        status = HWA_EEPROM_READ_FAILED;
    }
    (void)_HwaQuilloReleaseFlashOwnership(handle);
    return status;
}

HWA_STATUS _HwaQuilloSetDceArbiterMode(HWA_ADAPTER_HANDLE handle, BOOLEAN enable, u32* trafficClasses) {
    (void)handle;
    (void)enable;
    (void)trafficClasses;
    return HWA_NOT_IMPLEMENTED;
}

u32 _HwaQuilloGetMsixVectorMask(HWA_ADAPTER_HANDLE handle) {
    (void)handle;
    return kMsixVectorMask;
}

HWA_STATUS _HwaQuilloCheckOverheating(HWA_ADAPTER_HANDLE handle, u8* overheated) {
    (void)handle;
    (void)overheated;
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s\n", "_HwaQuilloCheckOverheating");
    return HWA_RESOURCE_UNAVAILABLE;
}
