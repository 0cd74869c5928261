// Link mode and the module's small housekeeping operations: which interface the MAC of the g124 class and
// later drives (copper PHY, SGMII, SerDes or a backplane KX link), the part-number string, the SFP-module
// query of the diagnostics, the default offload configurations stored at initialisation, and the two
// constant answers (module number and base-driver flash offset).
#include "device_api.h"
#include "device_api2.h"
#include "device_api_testcfg.h"
#include "devicegen_i.h"
#include "hwastatus.h"
#include "kelto_flash.h"
#include "kelto_i.h"
#include "kelto_mactypes.h"
#include "shared/vesk_api.h"
#include "shared/vesk_hw.h"
#include "shared/vesk_regs.h"
#include "winlibraryos_i.h"

namespace {

constexpr u32 kBaseDriverFlashOffset = 0x20000;
// The part-number length a caller is told to bring when the shared code finds the buffer too small.
constexpr u32 kPartNumberLength = 11;

u32 Unknown() {
    return HwaRegisterLinkMode(HWA_LINK_MODE_UNKNOWN, "Unknown");
}
u32 Copper() {
    return HwaRegisterLinkMode(HWA_LINK_MODE_COPPER, "Copper");
}
u32 Sgmii() {
    return HwaRegisterLinkMode(HWA_LINK_MODE_SGMII, "SGMII");
}
u32 Serdes() {
    return HwaRegisterLinkMode(HWA_LINK_MODE_SERDES, "SerDes");
}
u32 Kx1000() {
    return HwaRegisterLinkMode(HWA_LINK_MODE_KX_1000, "1000BASE-KX");
}
u32 Kx2500() {
    return HwaRegisterLinkMode(HWA_LINK_MODE_KX_2500, "2500BASE-KX");
}

// The g124 and g125 keep CTRL_EXT bit 10 for SGMII only while no NVM image was loaded (EEC bit 8 clear).
bool NvmImageLoaded(HWA_ADAPTER_STRUCTURE* adapter) {
    return (_HwaReadMacReg(adapter, VESK_EEC) & VESK_EEC_PRESENT) != 0;
}

} // namespace

// ---- link mode --------------------------------------------------------------------------------------------

u32 _HwaKeltoGetLinkMode(HWA_ADAPTER_HANDLE handle) {
    const u32 unknown = Unknown();
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return unknown;
    }
    const u32 mac = _HwaKeltoGetLibraryMacType(adapter);
    if (!_HwaKeltoMacHas(mac, HWA_KELTO_CAP_G124_CLASS)) {
        return unknown;
    }
    switch (_HwaReadMacReg(adapter, VESK_CTRL_EXT) & VESK_CTRL_EXT_LINK_MODE_MASK) {
    case VESK_CTRL_EXT_LINK_MODE_COPPER:
        return Copper();
    case VESK_CTRL_EXT_LINK_MODE_SGMII:
        return Sgmii();
    case VESK_CTRL_EXT_LINK_MODE_SFP:
        return Serdes();
    default:
        break;
    }
    // 01b: a backplane link; the g128's 2.5 Gb/s backplane device tells the speed in STATUS bits 13:12.
    if (mac == HWA_KELTO_MAC_G128 && adapter->DeviceId == HWA_KELTO_DEVICE_KX_2500 &&
        (_HwaReadMacReg(adapter, VESK_STATUS) & VESK_STATUS_KX_SPEED_MASK) == VESK_STATUS_KX_SPEED_2500) {
        return Kx2500();
    }
    return Kx1000();
}

HWA_STATUS _HwaKeltoSetLinkMode(HWA_ADAPTER_HANDLE handle, u32 mode) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    const u32 mac = _HwaKeltoGetLibraryMacType(adapter);
    if (!_HwaKeltoMacHas(mac, HWA_KELTO_CAP_G124_CLASS)) {
        return HWA_FEATURE_NOT_SUPPORTED;
    }
    u32 ctrlExt = _HwaReadMacReg(adapter, VESK_CTRL_EXT);
    u32 connsw = _HwaReadMacReg(adapter, VESK_DVLK_CTRL_STA);
    u32 pcs = _HwaReadMacReg(adapter, VESK_PCS_LCTL);
    u32 ctrl = _HwaReadMacReg(adapter, VESK_CTRL);
    ctrlExt &= ~VESK_CTRL_EXT_LINK_MODE_MASK;

    if (mode == Copper()) {
        if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_G124_FIRST_PARTS) && !NvmImageLoaded(adapter)) {
            ctrlExt &= ~VESK_CTRL_EXT_SGMII_BIT10;
        }
    } else if (mode == Sgmii()) {
        ctrlExt |= VESK_CTRL_EXT_LINK_MODE_SGMII;
        if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_G124_FIRST_PARTS)) {
            if (!NvmImageLoaded(adapter)) {
                ctrlExt |= VESK_CTRL_EXT_SGMII_BIT10;
                (void)HwaWriteMacRegister32(adapter, VESK_CTRL_EXT, ctrlExt);
                ctrlExt &= ~VESK_CTRL_EXT_SGMII_BIT6;
            }
        } else if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_G126_CLASS)) {
            connsw &= ~VESK_CONNSW_SERDES;
            pcs = (pcs | VESK_PCS_LCTL_AN_ENABLE) & ~VESK_PCS_LCTL_AN_TIMEOUT;
            (void)HwaWriteMacRegister32(adapter, VESK_DVLK_CTRL_STA, connsw);
            (void)HwaWriteMacRegister32(adapter, VESK_PCS_LCTL, pcs);
        }
    } else if (mode == Serdes()) {
        // Every type that lists SerDes gets the SerDes mode bits (the g124 and g125 have nothing more to
        // set up), so that the mode reads back as set.
        ctrlExt |= VESK_CTRL_EXT_LINK_MODE_SFP;
        if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_G126_CLASS)) {
            pcs |= VESK_PCS_LCTL_AN_ENABLE | VESK_PCS_LCTL_AN_TIMEOUT;
            connsw |= VESK_CONNSW_SERDES;
            ctrl |= VESK_CTRL_SERDES_BIT7;
            (void)HwaWriteMacRegister32(adapter, VESK_CTRL, ctrl);
            (void)HwaWriteMacRegister32(adapter, VESK_DVLK_CTRL_STA, connsw);
            (void)HwaWriteMacRegister32(adapter, VESK_PCS_LCTL, pcs);
        }
    } else if (mode == Kx1000()) {
        if (!_HwaKeltoMacHas(mac, HWA_KELTO_CAP_G126_CLASS)) {
            return HWA_PARAMETER_INVALID;
        }
        ctrlExt |= VESK_CTRL_EXT_LINK_MODE_SERDES;
        pcs &= ~(VESK_PCS_LCTL_AN_ENABLE | VESK_PCS_LCTL_AN_TIMEOUT);
        connsw &= ~VESK_CONNSW_SERDES;
        ctrl |= VESK_CTRL_KX_FORCED;
        (void)HwaWriteMacRegister32(adapter, VESK_CTRL, ctrl);
        (void)HwaWriteMacRegister32(adapter, VESK_DVLK_CTRL_STA, connsw);
        (void)HwaWriteMacRegister32(adapter, VESK_PCS_LCTL, pcs);
    }
    return HwaWriteMacRegister32(adapter, VESK_CTRL_EXT, ctrlExt);
}

HWA_STATUS _HwaKeltoGetSupportedLinkMode(HWA_ADAPTER_HANDLE handle, u32* modes, u32* count) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    const u32 mac = _HwaKeltoGetLibraryMacType(adapter);
    if (!_HwaKeltoMacHas(mac, HWA_KELTO_CAP_G124_CLASS)) {
        return HWA_FEATURE_NOT_SUPPORTED;
    }
    if (modes == NULL || count == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    modes[0] = Copper();
    modes[1] = Sgmii();
    modes[2] = Serdes();
    *count = 3;
    if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_G126_CLASS)) {
        modes[3] = Kx1000();
        *count = 4;
    }
    return HWA_SUCCESS;
}

// ---- part number, SFP module, module number, base-driver flash offset ----------------------------------

HWA_STATUS _HwaKeltoReadPartNumberString(HWA_ADAPTER_HANDLE handle, char* buffer, u32* length) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (length == NULL || buffer == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const u32 mac = _HwaKeltoGetLibraryMacType(adapter);
    // The flash-less parts keep no part number.
    if (mac == HWA_KELTO_MAC_G130 ||
        (mac == HWA_KELTO_MAC_G129 && HwaGetNvmProgrammingMode(handle) == HWA_KELTO_NVM_MODE_NO_FLASH)) {
        // A buffer too small for the whole text gets nothing and the size it needs, as a part number
        // that does not fit does: a cut "N/A" would pass for a part number.
        static constexpr char kNoPartNumber[] = "N/A";
        if (*length < sizeof kNoPartNumber) {
            *length = sizeof kNoPartNumber;
            return HWA_NOT_ENOUGH_SPACE;
        }
        (void)HwaStringCopySafe(buffer, *length, kNoPartNumber, *length);
        return HWA_SUCCESS;
    }
    HWA_KELTO_ADAPTER_INTERFACE* iface = _HwaKeltoGetInterface(adapter);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    switch (vesk_read_pba_string(&iface->Hw, reinterpret_cast<u8*>(buffer), *length)) {
    case VESK_OK:
        return HWA_SUCCESS;
    case VESK_NOT_SUPPORTED:
        return HWA_NOT_IMPLEMENTED;
    case VESK_E_NO_ROOM:
        *length = kPartNumberLength;
        return HWA_NOT_ENOUGH_SPACE;
    default:
        return HWA_EEPROM_READ_FAILED;
    }
}

BOOLEAN _HwaKeltoIsSfpModulePlugged(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_KELTO_ADAPTER_INTERFACE* iface = _HwaKeltoGetInterface(adapter);
    if (iface == NULL) {
        return FALSE;
    }
    const u32 mac = _HwaKeltoGetLibraryMacType(adapter);
    // The virtual functions keep another record in the chip data: they see no SFP module.
    if (!_HwaKeltoMacHas(mac, HWA_KELTO_CAP_G124_CLASS) ||
        _HwaKeltoMacHas(mac, HWA_KELTO_CAP_VIRTUAL_FUNCTION)) {
        return FALSE;
    }
    return iface->Hw.chip_data.g124.sfp_present ? TRUE : FALSE;
}

u32 _HwaKeltoGetModuleNumber(HWA_ADAPTER_HANDLE handle) {
    (void)handle;
    return HWA_KELTO_MODULE;
}

HWA_STATUS _HwaKeltoGetBaseDriverFlashOffset(HWA_ADAPTER_HANDLE handle, u32* offset) {
    (void)handle;
    if (offset == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    *offset = kBaseDriverFlashOffset;
    return HWA_SUCCESS;
}

// ---- default offload configurations -------------------------------------------------------------------

void _HwaKeltoSetDefaultOffloadConfigurations(HWA_ADAPTER_HANDLE handle) {
    // Each default only stores a configuration; a feature whose defaults cannot be stored shows it when
    // it is switched on.
    if (HwaIsOffloadSupported(handle, HWA_OFFLOAD_TSO)) {
        (void)_HwaSetDefaultTsoMss(handle);
    }
    if (HwaIsOffloadSupported(handle, HWA_OFFLOAD_LANSEAL)) {
        (void)_HwaKeltoSetDefaultLansealConfiguration(handle);
    }
    if (HwaIsOffloadSupported(handle, HWA_OFFLOAD_IPSEC)) {
        (void)_HwaSetDefaultIpSecConfiguration(handle);
    }
    if (HwaIsOffloadSupported(handle, HWA_OFFLOAD_FIVE_TUPLE_FILTER)) {
        (void)_HwaKeltoSetDefaultTupleFilters(handle);
    }
    if (HwaIsOffloadSupported(handle, HWA_OFFLOAD_TIMESYNC)) {
        (void)_HwaKeltoSetDefaultTimesyncConfiguration(handle);
    }
}
