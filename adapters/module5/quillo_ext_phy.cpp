// Taking the external PHY from the firmware and giving it back (quillo_ext_phy.h).
#include "quillo_ext_phy.h"

#include "device_api.h"
#include "device_api2.h"
#include "extphy/aquantia_flash.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "quillo_access.h"
#include "quillo_i.h"
#include "shared/quillo_aq_phy.h"
#include "shared/quillo_devids.h"
#include "shared/quillo_regs.h"

namespace {

// The messages of the ownership ladder go to both PHY subjects.
constexpr HWA_DEBUG_MASK kPhyMessages = HWA_DEBUG_PHY_READ | HWA_DEBUG_PHY_WRITE;

// A PHY reset is given this long before the firmware's link management sees the PHY again.
constexpr u32 kResetSettleMs = 500;

// The boards whose PHY the firmware drives over MDIO or I2C: their debug mode takes the second form.
bool SecondFormBoard(u16 deviceId) {
    return deviceId == QUILLO_DEV_ID_AQUANTIA_PHY || deviceId == QUILLO_DEV_ID_BIRREL_PHY_A ||
           deviceId == QUILLO_DEV_ID_COPPER_PHY || deviceId == QUILLO_DEV_ID_BIRREL_PHY_B ||
           deviceId == QUILLO_DEV_ID_CORTINA_PHY;
}

void Entering(const char* name) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering: %s\n", name);
}

// What the caller held before an acquire: that is the caller's to give back, not the failed acquire's.
// Ownership an earlier failed acquire could not give back is the family's own, not a caller's.
struct HeldBefore {
    bool nvm;
    bool phyInterface;
};

HeldBefore HeldBy(HWA_ADAPTER_HANDLE handle, const HWA_ADAPTER_STRUCTURE* adapter) {
    const HWA_QUILLO_ADAPTER_INTERFACE* iface = _HwaQuilloInterfaceOf(handle);
    const u8 left = iface != NULL ? iface->PhyFlashLeftHeld : 0;
    return {adapter->FlashInfo.WriteOwnershipHeld != 0 && (left & HWA_QUILLO_LEFT_NVM) == 0,
            adapter->PhyInterfaceOwnershipHeld != 0 && (left & HWA_QUILLO_LEFT_PHY_INTERFACE) == 0};
}

// The acquire holds the ownership it took: none of it is left over any more.
void Taken(HWA_ADAPTER_HANDLE handle) {
    HWA_QUILLO_ADAPTER_INTERFACE* iface = _HwaQuilloInterfaceOf(handle);
    if (iface != NULL) {
        iface->PhyFlashLeftHeld = 0;
    }
}

// A failed acquire gives back, latest first, what it took itself. A release the firmware refuses leaves
// its own held flag set, and the ownership is noted as left over for the next acquire.
void GiveBackTaken(HWA_ADAPTER_HANDLE handle, const HWA_ADAPTER_STRUCTURE* adapter,
                   const HeldBefore& before) {
    if (!before.phyInterface) {
        (void)HwaReleasePhyInterfaceOwnership(handle);
    }
    if (!before.nvm) {
        (void)HwaReleaseFlashOwnership(handle);
    }
    HWA_QUILLO_ADAPTER_INTERFACE* iface = _HwaQuilloInterfaceOf(handle);
    if (iface != NULL) {
        iface->PhyFlashLeftHeld = static_cast<u8>(
            (!before.nvm && adapter->FlashInfo.WriteOwnershipHeld ? HWA_QUILLO_LEFT_NVM : 0) |
            (!before.phyInterface && adapter->PhyInterfaceOwnershipHeld ? HWA_QUILLO_LEFT_PHY_INTERFACE : 0));
    }
}

// The Aquantia-type PHY's flash handed back to the PHY; a failure is only told.
void ReleasePhyFlash(HWA_ADAPTER_HANDLE handle) {
    if (_HwaAquantiaReleasePhyFlash(handle) != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kPhyMessages, "Releasing PHY flash failed.\n");
    }
}

} // namespace

HWA_STATUS _HwaQuilloSetPhyDebugMode(HWA_ADAPTER_HANDLE handle, u8 enable, u8 secondForm) {
    HWA_QUILLO_ADAPTER_HEAD* head = _HwaQuilloHeadOf(handle);
    if (head == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    u8 flags = HWA_QUILLO_PHY_DEBUG_OFF;
    if (enable == 1) {
        flags |= HWA_QUILLO_PHY_DEBUG_ON;
    }
    if (secondForm == 1) {
        flags |= HWA_QUILLO_PHY_DEBUG_SECOND_FORM;
    }
    HwaMaskedDebugPrint(kPhyMessages, "%s PHY Debug mode.\n", enable == 1 ? "Enabling" : "Disabling");
    const HWA_STATUS acquired = _HwaQuilloAcquireToolsAq(handle, TRUE);
    if (acquired != HWA_SUCCESS) {
        return acquired;
    }
    const quillo_status_code sent = quillo_aq_set_phy_debug(&head->hw, flags, NULL);
    (void)_HwaQuilloReleaseToolsAq(handle);
    return sent == QUILLO_STATUS_OK ? HWA_SUCCESS : HWA_ADMIN_QUEUE_COMMAND_FAILED;
}

HWA_STATUS _HwaQuilloAcquirePhyInterfaceOwnership(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    return _HwaQuilloSetPhyDebugMode(handle, 1, SecondFormBoard(adapter->DeviceId) ? 1 : 0);
}

HWA_STATUS _HwaQuilloReleasePhyInterfaceOwnership(HWA_ADAPTER_HANDLE handle) {
    return _HwaQuilloSetPhyDebugMode(handle, 0, 0);
}

HWA_STATUS _HwaQuilloAcquirePhyFlashOwnership(HWA_ADAPTER_HANDLE handle) {
    Entering("_HwaQuilloAcquirePhyFlashOwnership");
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    const HeldBefore before = HeldBy(handle, adapter);
    HWA_STATUS status = HwaAcquireFlashOwnership(handle, TRUE);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kPhyMessages,
                            "ERROR: Failed to get NVM ownership (to arbitrate PHY flash access).\n");
        return status;
    }
    status = HwaAcquirePhyInterfaceOwnership(handle);
    if (status != HWA_SUCCESS) {
        GiveBackTaken(handle, adapter, before);
        HwaMaskedDebugPrint(kPhyMessages, "ERROR: Failed to turn off FW link management.\n");
        return status;
    }
    Taken(handle);
    adapter->PhyFlashInfo.OwnershipHeld = 1;
    return HWA_SUCCESS;
}

HWA_STATUS _HwaQuilloReleasePhyFlashOwnership(HWA_ADAPTER_HANDLE handle) {
    Entering("_HwaQuilloReleasePhyFlashOwnership");
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // What cannot be given back stays held, so that a later release retries from there.
    HWA_STATUS status = HwaReleasePhyInterfaceOwnership(handle);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kPhyMessages, "ERROR: Failed to turn on FW link management.\n");
        return status;
    }
    status = HwaReleaseFlashOwnership(handle);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kPhyMessages,
                            "ERROR: Failed to release NVM ownership (to arbitrate PHY flash access).\n");
        return status;
    }
    adapter->PhyFlashInfo.OwnershipHeld = 0;
    return HWA_SUCCESS;
}

HWA_STATUS _HwaQuilloAqantiaAcquirePhyFlashOwnership(HWA_ADAPTER_HANDLE handle) {
    Entering("_HwaQuilloAqantiaAcquirePhyFlashOwnership");
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    const HeldBefore before = HeldBy(handle, adapter);
    HWA_STATUS status = _HwaQuilloAcquirePhyFlashOwnership(handle);
    if (status != HWA_SUCCESS) {
        return status;
    }
    status = _HwaAquantiaPreparePhyFlash(handle);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kPhyMessages, "Can't prepare PHY flash.\n");
        // A failed acquire holds no PHY flash ownership: kept, it would make the next acquire answer
        // success without a prepared flash, and the firmware would not manage the link until a release
        // came. What the caller held before stays held; what this call took goes back (or keeps its own
        // flag when the firmware refuses, for a later release to retry).
        ReleasePhyFlash(handle);
        GiveBackTaken(handle, adapter, before);
        adapter->PhyFlashInfo.OwnershipHeld = 0;
    }
    return status;
}

HWA_STATUS _HwaQuilloAqantiaReleasePhyFlashOwnership(HWA_ADAPTER_HANDLE handle) {
    Entering("_HwaQuilloAqantiaReleasePhyFlashOwnership");
    ReleasePhyFlash(handle);
    return _HwaQuilloReleasePhyFlashOwnership(handle);
}

HWA_STATUS _HwaQuilloResetPhy(HWA_ADAPTER_HANDLE handle) {
    HWA_QUILLO_ADAPTER_INTERFACE* iface = _HwaQuilloInterfaceOf(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    const u32 current = HwaGetPhyAddress(handle);
    const u32 mdioPort = iface->head.hw.func_caps.mdio_port_num;
    HWA_STATUS result = HwaAcquirePhyInterfaceOwnership(handle);
    if (result != HWA_SUCCESS) {
        return result;
    }
    // An MDIO port the firmware names beyond the four select registers marks no port.
    const u32 select =
        mdioPort < QUILLO_MDIO_PORTS ? _HwaReadMacReg(handle, QUILLO_PHY_ADDRESS_SELECT + 4 * mdioPort) : 0;
    const u32 ports = (select & QUILLO_PHY_ADDRESS_SELECT_PORT_MASK) >> 1;
    for (u32 port = 0; port < HWA_QUILLO_PHY_PORTS; port++) {
        if ((ports & (1u << port)) == 0) {
            continue;
        }
        (void)HwaSetPhyAddress(handle, iface->PhyAddresses[port]);
        const HWA_STATUS reset = _HwaResetExternalPhy(handle);
        if (result == HWA_SUCCESS) {
            result = reset;
        }
    }
    (void)HwaSetPhyAddress(handle, current);
    // The firmware must have the link back for the reset to count as done.
    const HWA_STATUS released = HwaReleasePhyInterfaceOwnership(handle);
    if (result == HWA_SUCCESS) {
        result = released;
    }
    HwaDelayMilliseconds(kResetSettleMs);
    return result;
}
