// Register access through the PCI-configuration window, shared by the families whose controllers
// offer it.
#include "devicegen_i.h"

#include "hwadebug.h"
#include "hwastatus.h"
#include "pciexp_i.h"
#include "winthread_i.h"

namespace {

const char kFile[] = "devicegen_i.cpp";

// One register access through the window; the caller holds the window lock. 'read' picks the
// direction: the data dword is read into *value or written from it.
HWA_STATUS WindowAccess(HWA_ADAPTER_STRUCTURE* adapter, u32 offset, u32* value, bool read) {
    const HWA_DEBUG_MASK mask = read ? HWA_DEBUG_REGISTER_READ : HWA_DEBUG_REGISTER_WRITE;
    if (adapter->PciIoAddressRegister == 0 || adapter->PciIoDataRegister == 0 ||
        adapter->PciIoEnableBit == 0) {
        HwaMaskedDebugPrint(mask, "Improper PCI I/O registers configuration\n");
        return HWA_PARAMETER_INVALID;
    }

    HWA_STATUS status = HwaWritePciExConfigDword(&adapter->Location, adapter->PciIoAddressRegister,
                                                 offset | adapter->PciIoEnableBit);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(mask, "Setting address for the CSR register #%08X failed (#%08X)\n", offset,
                            status);
        return status;
    }

    if (read) {
        status = HwaReadPciExConfigDword(&adapter->Location, adapter->PciIoDataRegister, value);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(mask, "Reading the CSR register #%08X value failed (#%08X)\n", offset,
                                status);
            return status;
        }
    } else {
        status = HwaWritePciExConfigDword(&adapter->Location, adapter->PciIoDataRegister, *value);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(mask, "Setting new value for the CSR register #%08X failed (#%08X)\n", offset,
                                status);
            return status;
        }
    }

    // Close the window again so that a stray access of the data dword reaches no register.
    status = HwaWritePciExConfigDword(&adapter->Location, adapter->PciIoAddressRegister,
                                      offset & ~adapter->PciIoEnableBit);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(mask,
                            read ? "Clearing PCI I/O enable flag failed (#%08X)\n"
                                 : "Clearing PCI I/O enable flag flaied (#%08X)\n",
                            status);
    }
    return status;
}

// The address, data and clearing accesses are one unit: the lock keeps two threads from
// interleaving them, and it is given back on every path.
HWA_STATUS LockedWindowAccess(HWA_ADAPTER_HANDLE handle, u32 offset, u32* value, bool read) {
    if (!_HwaIsAdapterHandleValid(handle, kFile, __LINE__)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (value == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_ADAPTER_STRUCTURE* adapter = _HwaHandleToAdapterStructure(handle);
    HwaAcquireSpinLock(&adapter->PciIoLock);
    const HWA_STATUS status = WindowAccess(adapter, offset, value, read);
    HwaReleaseSpinLock(&adapter->PciIoLock);
    return status;
}

} // namespace

HWA_STATUS _HwaReadMacRegister32ViaIo(HWA_ADAPTER_HANDLE handle, u32 offset, u32* value) {
    return LockedWindowAccess(handle, offset, value, true);
}

HWA_STATUS _HwaWriteMacRegister32ViaIo(HWA_ADAPTER_HANDLE handle, u32 offset, u32 value) {
    return LockedWindowAccess(handle, offset, &value, false);
}
