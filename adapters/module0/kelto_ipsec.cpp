// IP security offload set-up of the gigabit adapter (the g125 class): the adapter's security
// associations copied into the hardware's transmit and receive SA tables, removals matched against the
// receive table, the enable bits, and the table queries.
//
// Keys and salts go to and come from the hardware through the adapter's register slots themselves,
// never through the public register calls, whose trace would print them.
#include <cstring>

#include "device_api.h"
#include "devicegen_i.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "kelto_i.h"
#include "shared/vesk_regs.h"

namespace {

constexpr HWA_DEBUG_MASK kIpSecMask = HWA_DEBUG_QUEUES | HWA_DEBUG_SECURITY_OFFLOAD;
constexpr u32 kPollMicroseconds = 100;
// The receive table answers a command within microseconds; a table still busy after this many polls
// (100 ms) is not going to finish.
constexpr u32 kBusyPolls = 1000;
constexpr u32 kKeyWords = 4;

// The configuration's four mode bytes.
enum : u32 { kTransmitEnable = 0, kReceiveEnable = 1, kOption = 2, kKeepAsProgrammed = 3 };

u32 ByteReversed(u32 value) {
    return (value >> 24) | ((value >> 8) & 0x0000FF00u) | ((value << 8) & 0x00FF0000u) | (value << 24);
}

bool KeyIsZero(const HWA_IPSEC_SA& sa) {
    return sa.Key[0] == 0 && sa.Key[1] == 0 && sa.Key[2] == 0 && sa.Key[3] == 0;
}

// The receive entries in use. The field is wider than the table: a count past the table's 256 entries
// (a register reading all ones) is no count, and is taken as none, so that no entry number past the
// table is ever selected.
u32 UsedEntries(HWA_ADAPTER_HANDLE handle) {
    const u32 used =
        (_HwaReadMacReg(handle, VESK_IPSRXCTRL) & VESK_IPSRXCTRL_USED_MASK) >> VESK_IPSRXCTRL_USED_SHIFT;
    return used <= VESK_IPSEC_SA_ENTRIES ? used : 0u;
}

// Waits for the receive table's busy bit to clear, reads 100 µs apart.
bool WaitNotBusy(HWA_ADAPTER_HANDLE handle) {
    for (u32 poll = 0; poll < kBusyPolls; poll++) {
        if ((_HwaReadMacReg(handle, VESK_IPSRXCTRL) & VESK_IPSRXCTRL_BUSY) == 0) {
            return true;
        }
        HwaDelayMicroseconds(kPollMicroseconds);
    }
    HwaMaskedDebugPrint(HWA_DEBUG_DIAGNOSTICS, "Error Rx SA table stays busy\n");
    return false;
}

// Takes out the receive entry whose salt and key are the ones the transmit entry held. 1 when none has.
HWA_STATUS RemoveReceiveEntry(HWA_ADAPTER_HANDLE handle, u32 salt, const u32 (&key)[kKeyWords]) {
    const u32 used = UsedEntries(handle);
    for (u32 j = 0; j < used; j++) {
        // The entry number replaces the index field (ORed into the old number it would select another
        // entry than j from the second entry on).
        _HwaWriteMacReg(handle, VESK_IPSRXIDX,
                        (_HwaReadMacReg(handle, VESK_IPSRXIDX) & ~VESK_IPSRXIDX_ENTRY_MASK) | j |
                            VESK_IPSRXIDX_READ);
        HwaDelayMicroseconds(kPollMicroseconds);
        bool match = _HwaReadMacRegQuiet(handle, VESK_IPSRXSALT) == salt;
        for (u32 w = 0; match && w < kKeyWords; w++) {
            match = _HwaReadMacRegQuiet(handle, VESK_IPSRXKEY + 4 * w) == key[w];
        }
        if (match) {
            HwaMaskedDebugPrint(HWA_DEBUG_DIAGNOSTICS, "Found a match to delete from Rx SA entry\n");
            _HwaWriteMacReg(handle, VESK_IPSRXCTRL,
                            _HwaReadMacReg(handle, VESK_IPSRXCTRL) & ~VESK_IPSRXCTRL_STORE);
            return HWA_SUCCESS;
        }
    }
    HwaMaskedDebugPrint(HWA_DEBUG_DIAGNOSTICS, "Error Found no match in Rx table\n");
    return HWA_PARAMETER_INVALID;
}

// Stores one association in the receive table (after the table is free).
HWA_STATUS AddReceiveEntry(HWA_ADAPTER_HANDLE handle, const HWA_IPSEC_SA& sa) {
    if (!WaitNotBusy(handle)) {
        return HWA_TIMEOUT_ERROR;
    }
    for (u32 w = 0; w < kKeyWords; w++) {
        _HwaWriteMacRegQuiet(handle, VESK_IPSRXKEY + 4 * w, sa.Key[w]);
    }
    _HwaWriteMacRegQuiet(handle, VESK_IPSRXSALT, sa.Salt);
    _HwaWriteMacReg(handle, VESK_IPSRXSPI, ByteReversed(sa.Spi));
    for (u32 w = 0; w < 4; w++) {
        _HwaWriteMacReg(handle, VESK_IPSRXIPADDR + 4 * w, ByteReversed(sa.IpAddress[w]));
    }
    u32 control = _HwaReadMacReg(handle, VESK_IPSRXCTRL);
    control = sa.ModeFlag != 0 ? control | VESK_IPSRXCTRL_BIT4 : control & ~VESK_IPSRXCTRL_BIT4;
    control = sa.Mode != 0 ? control | VESK_IPSRXCTRL_MODE : control & ~VESK_IPSRXCTRL_MODE;
    control = sa.Mode == 2 ? control | VESK_IPSRXCTRL_MODE2 : control & ~VESK_IPSRXCTRL_MODE2;
    _HwaWriteMacReg(handle, VESK_IPSRXCTRL, control | VESK_IPSRXCTRL_STORE);
    return HWA_SUCCESS;
}

HWA_STATUS ProgramTables(HWA_ADAPTER_STRUCTURE* adapter, HWA_ADAPTER_HANDLE handle) {
    HWA_IPSEC_CONFIG& config = adapter->IpSecConfig;
    HwaMaskedDebugPrint(kIpSecMask, "Initializing IpSec configuration settings:\n");
    u32 depth = 0;
    (void)HwaPushDebugMaskIfEnabled(kIpSecMask, HWA_DEBUG_REGISTER_WRITE, &depth, TRUE);

    (void)_HwaKeltoEnableIpSec(handle, config.Mode[kTransmitEnable], config.Mode[kReceiveEnable]);
    if (config.Mode[kOption] == 1) {
        _HwaWriteMacReg(handle, VESK_IPSCTRL, _HwaReadMacReg(handle, VESK_IPSCTRL) | VESK_IPSCTRL_OPTION);
    }

    HWA_STATUS status = HWA_SUCCESS;
    const u32 entries = config.SaTable != NULL ? _HwaKeltoGetIpSecSaCount(handle) : 0;
    for (u32 i = 0; i < entries && i < VESK_IPSEC_SA_ENTRIES && status == HWA_SUCCESS; i++) {
        HWA_IPSEC_SA& sa = config.SaTable[i];
        if (KeyIsZero(sa)) {
            break;
        }
        _HwaWriteMacReg(handle, VESK_IPSTXIDX,
                        (_HwaReadMacReg(handle, VESK_IPSTXIDX) & ~VESK_IPSTXIDX_ENTRY_MASK) | i);
        const bool remove = sa.IsDelete == 1;
        if (remove) {
            std::memset(sa.Key, 0, sizeof sa.Key);
        }
        u32 oldKey[kKeyWords];
        for (u32 w = 0; w < kKeyWords; w++) {
            oldKey[w] = _HwaReadMacRegQuiet(handle, VESK_IPSTXKEY + 4 * w);
            _HwaWriteMacRegQuiet(handle, VESK_IPSTXKEY + 4 * w, sa.Key[w]);
        }
        if (remove) {
            sa.Salt = 0;
        }
        const u32 oldSalt = _HwaReadMacRegQuiet(handle, VESK_IPSTXSALT);
        _HwaWriteMacRegQuiet(handle, VESK_IPSTXSALT, sa.Salt);

        status = remove ? RemoveReceiveEntry(handle, oldSalt, oldKey) : AddReceiveEntry(handle, sa);
        std::memset(oldKey, 0, sizeof oldKey);
        if (status == HWA_SUCCESS && !WaitNotBusy(handle)) {
            status = HWA_TIMEOUT_ERROR;
        }
        if (status == HWA_SUCCESS) {
            (void)HwaPopDebugMaskIfEnabled(kIpSecMask, depth);
            HwaMaskedDebugPrint(kIpSecMask, "IPSec initialization complete.\n");
        }
    }
    // An empty table or a first association that failed never reached the pop above: the pushed mask
    // must not outlive the call (a second pop does nothing).
    (void)HwaPopDebugMaskIfEnabled(kIpSecMask, depth);
    return status;
}

} // namespace

HWA_STATUS _HwaKeltoEnableIpSec(HWA_ADAPTER_HANDLE handle, u8 transmit, u8 receive) {
    if (_HwaAdapterOf(handle) == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    u32 control = _HwaReadMacReg(handle, VESK_IPSCTRL);
    control = transmit == 1 ? control | VESK_IPSCTRL_TX_ENABLE : control & ~VESK_IPSCTRL_TX_ENABLE;
    control = receive == 1 ? control | VESK_IPSCTRL_RX_ENABLE : control & ~VESK_IPSCTRL_RX_ENABLE;
    _HwaWriteMacReg(handle, VESK_IPSCTRL, control);
    return HWA_SUCCESS;
}

u32 _HwaKeltoGetIpSecSaCount(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return 0;
    }
    return _HwaKeltoAdapterHas(adapter, HWA_KELTO_CAP_G125_CLASS) ? VESK_IPSEC_SA_ENTRIES : 0u;
}

u32 _HwaKeltoGetIpSecUsedSaCount(HWA_ADAPTER_HANDLE handle) {
    if (_HwaAdapterOf(handle) == NULL) {
        return 0;
    }
    return UsedEntries(handle);
}

HWA_STATUS _HwaKeltoSetupIpSec(HWA_ADAPTER_HANDLE handle, BOOLEAN loadDefaults, u8 enable) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (_HwaKeltoGetLibraryMacType(adapter) != HWA_KELTO_MAC_G125) {
        return enable != 0 ? HWA_FEATURE_NOT_SUPPORTED : HWA_SUCCESS;
    }
    if (loadDefaults) {
        // The diagnostics' request: the default association with the test key of the library setting.
        (void)_HwaSetDefaultIpSecConfiguration(handle);
    }
    if (enable == 1) {
        if (adapter->IpSecConfig.Mode[kKeepAsProgrammed] != 0) {
            return HWA_SUCCESS;
        }
        return ProgramTables(adapter, handle);
    }
    if (enable == 0) {
        return _HwaKeltoEnableIpSec(handle, FALSE, FALSE);
    }
    return HWA_SUCCESS;
}
