// Status codes and the status-text registry.
#include "hwastatus.h"

#include <atomic>
#include <mutex>

// Rows 0-166: the library's own codes, in their fixed order. Rows 167-999 start free.
HWA_STATUS_REGISTRY_ENTRY HwaStatusRegistry[HWA_STATUS_REGISTRY_SIZE] = {
    // Generic
    {TRUE, 0xC86A0002u, "Not enough space"},
    {TRUE, 0xC86A0003u, "Not Implemented"},
    {TRUE, 0xC86A0004u, "Timeout Error"},
    {TRUE, 0xC86A0005u, "Feature not enabled in HW"},
    {TRUE, 0xC86A0006u, "Configuration failed"},
    {TRUE, 0xC86A0007u, "Feature is not supported in current mode"},
    {TRUE, 0xC86A0008u, "Status not set"},
    {TRUE, 0xC86A0009u, "Resource is busy"},
    // Admin and control queues
    {TRUE, 0xC86A0A00u, "Admin Queue initialization failed"},
    {TRUE, 0xC86A0A01u, "Admin Queue is already initialized"},
    {TRUE, 0xC86A0A02u, "Admin Queue command failed"},
    {TRUE, 0xC86A0A03u, "Send Admin Queue command failed"},
    {TRUE, 0xC86A0A04u, "Admin Queue command timeout"},
    {TRUE, 0xC86A0A05u, "Admin Queue API version is not supported by this software"},
    {TRUE, 0xC86A0A06u, "Admin Queue critical error"},
    {TRUE, 0xC86A0AB0u, "Control Queue not initialized"},
    {TRUE, 0xC86A0AD0u, "Tools Admin Queue initialization failed. Queue may be in use"},
    // Operating-system layer
    {TRUE, 0xC86A8001u, "Initialization Failed"},
    {TRUE, 0xC86A8002u, "IO Failure"},
    {TRUE, 0xC86A8003u, "Memory Map Address In Use"},
    {TRUE, 0xC86A8004u, "Memory Mapping Failed"},
    {TRUE, 0xC86A8005u, "Memory Map Address Not Mapped"},
    {TRUE, 0xC86A8006u, "Invalid IRQ Vector"},
    {TRUE, 0xC86A8007u, "IRQ Vector Init Failed"},
    {TRUE, 0xC86A8008u, "Spinlock Failure"},
    {TRUE, 0xC86A8009u, "Access Denied"},
    {TRUE, 0xC86A800Au, "No Debug Print Support"},
    {TRUE, 0xC86A800Bu, "Debug Print Failed"},
    {TRUE, 0xC86A800Cu, "Timer Callback Failed"},
    {TRUE, 0xC86A800Eu, "No PCI memory resources assigned by BIOS or OS!"},
    {TRUE, 0xC86A800Fu, "Incorrect OS"},
    {TRUE, 0xC86A8010u, "Debug Stack Space Is Full"},
    {TRUE, 0xC86A8011u, "Failed to Create Thread"},
    {TRUE, 0xC86A8012u, "Initialization Failed. Please unload device driver"},
    {TRUE, 0xC86A8013u, "Initialization in DLM Failed. Not capable device driver"},
    {TRUE, 0xC86A8014u, "Base driver cannot be unloaded."},
    {TRUE, 0xC86A8015u, "Driver is already in use."},
    {TRUE, 0xC86A8016u, "Base driver cannot be loaded."},
    {TRUE, 0xC86A8017u, "KZ driver cannot be loaded."},
    {TRUE, 0xC86A8018u, "KZ driver cannot be unloaded."},
    {TRUE, 0xC86A8019u, "KZ driver is not loaded."},
    {TRUE, 0xC86A8020u, "KZ driver is not installed."},
    {TRUE, 0xC86A8021u, "KZ driver version is not correct."},
    {TRUE, 0xC86A8022u, "KZ driver is not connected."},
    {TRUE, 0xC86A8023u, "Interface name not found"},
    {TRUE, 0xC86A8024u, "Base driver is not connected"},
    {TRUE, 0xC86A8025u, "No such file"},
    {TRUE, 0xC86A8026u, "Cannot enable transmit"},
    {TRUE, 0xC86A8027u, "PCI memory resources are exclusive"},
    // PCI
    {TRUE, 0xC86A4002u, "Invalid PCI Slot"},
    {TRUE, 0xC86A4003u, "PCI Config is not available"},
    {TRUE, 0xC86A4006u, "Not a valid PCI slot"},
    {TRUE, 0xC86A4007u, "Invalid bus"},
    {TRUE, 0xC86A4008u, "PCI Capability not found"},
    {TRUE, 0xC86A4009u, "IO Driver Call failed"},
    {TRUE, 0xC86A4010u, "No usable DMA configuration"},
    {TRUE, 0xC86A4011u, "PCI Device in D3 state"},
    {TRUE, 0xC86A4012u, "Ocfab access failed"},
    {TRUE, 0xC86A4013u, "Cannot read device list"},
    // Adapter, EEPROM, flash and NVM
    {TRUE, 0xC86A2001u, "Adapter handle is invalid"},
    {TRUE, 0xC86A2002u, "Adapter initialization failed"},
    {TRUE, 0xC86A2003u, "Adapter start required for this operation"},
    {TRUE, 0xC86A2004u, "Adapter stop failed"},
    {TRUE, 0xC86A2005u, "Adapter reset failed"},
    {TRUE, 0xC86A2006u, "Invalid MAC register"},
    {TRUE, 0xC86A2007u, "Invalid PHY register"},
    {TRUE, 0xC86A2008u, "Adapter has no link"},
    {TRUE, 0xC86A2009u, "Adapter has no EEPROM"},
    {TRUE, 0xC86A200Au, "EEPROM index is bad or out of range"},
    {TRUE, 0xC86A200Bu, "EEPROM image is bad"},
    {TRUE, 0xC86A200Cu, "EEPROM write failure"},
    {TRUE, 0xC86A200Du, "Flash does not exist"},
    {TRUE, 0x086A200Eu, "Flash ID is unknown"},
    {TRUE, 0xC86A200Fu, "Flash index is bad or out of range"},
    {TRUE, 0xC86A2010u, "Flash image is bad"},
    {TRUE, 0xC86A2012u, "Adapter handle is in use"},
    {TRUE, 0xC86A2013u, "Resource allocation failed"},
    {TRUE, 0xC86A2014u, "Resource is unavailable"},
    {TRUE, 0xC86A2015u, "Connection to driver failed"},
    {TRUE, 0xC86A2016u, "Invalid Driver Handle"},
    {TRUE, 0xC86A2017u, "IOCTL to driver failed"},
    {TRUE, 0xC86A2018u, "IOCTL to invalid function ID"},
    {TRUE, 0xC86A2019u, "Hardware Failure"},
    {TRUE, 0xC86A201Au, "Adapter is already in use"},
    {TRUE, 0xC86A201Bu, "EEPROM size is incorrect"},
    {TRUE, 0xC86A201Cu, "Host interface command failure"},
    {TRUE, 0xC86A201Du, "Writing of EEPROM size failed"},
    {TRUE, 0xC86A201Eu, "Module does not contain validity signature"},
    {TRUE, 0xC86A201Fu, "This module does not support this device"},
    {TRUE, 0xC86A2020u, "OS Device driver must be unloaded for this operation"},
    {TRUE, 0xC86A2021u, "The OS device driver could not be reloaded"},
    {TRUE, 0xC86A2022u, "The packet size is too large for this adapter"},
    {TRUE, 0xC86A2023u, "No receive is pending"},
    {TRUE, 0xC86A2024u, "Transmit packet timed out"},
    {TRUE, 0xC86A2025u, "Flash could not be erased"},
    {TRUE, 0xC86A2026u, "The adapter does not support this feature"},
    {TRUE, 0xC86A2027u, "Head Writeback failed"},
    {TRUE, 0xC86A2028u, "Adapter is in use for iSCSI and cannot be initialized"},
    {TRUE, 0xC86A2029u, "Failed to read EEPROM or EEPROM image."},
    {TRUE, 0xC86A202Au, "Failed to calculate Manageability CRC/Checksum."},
    {TRUE, 0xC86A202Bu, "ASF1 CRC validation failed."},
    {TRUE, 0xC86A202Cu, "ASF2 Checksum validation failed."},
    {TRUE, 0xC86A202Du, "Failed to calculate Manageability CRC/Checksum."},
    {TRUE, 0xC86A202Eu, "Resource allocation succeeded but allocated less than requested."},
    {TRUE, 0xC86A202Fu, "The register test for some value failed."},
    {TRUE, 0xC86A2030u, "No timestamp found"},
    {TRUE, 0xC86A2031u, "Flash is not mapped in the memory BAR"},
    {TRUE, 0xC86A2032u, "HMC is not initialized"},
    {TRUE, 0xC86A2033u, "Requested HMC page is not allocated"},
    {TRUE, 0xC86A2034u, "Requested HMC page is not marked valid"},
    {TRUE, 0xC86A2035u, "Flash region protected"},
    {TRUE, 0xC86A2036u, "Flash region empty"},
    {TRUE, 0xC86A2037u, "Cannot merge EEPROM images"},
    {TRUE, 0xC86A2038u, "Pointers in Shadow RAM are corrupted"},
    {TRUE, 0xC86A2039u, "FLASHimage authentication failed"},
    {TRUE, 0xC86A203Au, "Current firmware authentication failed - try performing full power cycle"},
    {TRUE, 0xC86A203Bu, "Firmware authentication timeout"},
    {TRUE, 0xC86A203Cu, "qzr reading failed"},
    {TRUE, 0xC86A203Du, "qzr writing failed"},
    {TRUE, 0xC86A203Eu, "Attempt to write RO word failed"},
    {TRUE, 0xC86A203Fu, "Flash device is too small for this image"},
    {TRUE, 0xC86A2040u, "AltRAM read failed"},
    {TRUE, 0xC86A2041u, "AltRAM write failed"},
    {TRUE, 0xC86A2042u, "Failed to calculate Firmware CRC/Checksum."},
    {TRUE, 0xC86A2043u, "Firmware Checksum validation failed."},
    {TRUE, 0xC86A2044u,
     "Different instance of image update in progress, retry again later or try performing full power cycle"},
    {TRUE, 0xC86A2045u, "Flash is busy."},
    {TRUE, 0x086A2046u, "Flash reading process is active."},
    {TRUE, 0x086A2047u, "Flash writing process is active."},
    {TRUE, 0xC86A2048u, "Unknown base driver name"},
    {TRUE, 0xC86A2049u, "Base driver version not found"},
    {TRUE, 0xC86A2050u, "Base driver not found"},
    {TRUE, 0xC86A2051u, "Flash write failed"},
    {TRUE, 0xC86A2052u, "Flash read failed"},
    {TRUE, 0xC86A2053u, "Flash chip is not supported with this function"},
    {TRUE, 0xC86A2054u, "Cannot access to registers"},
    {TRUE, 0xC86A2055u, "Cannot read BAR address"},
    {TRUE, 0xC86A2056u, "EEPROM preservation failed."},
    {TRUE, 0x086A2057u, "Power cycle needed after update."},
    {TRUE, 0x086A2058u, "Reboot needed after update."},
    {TRUE, 0xC86A2059u, "Adapter in Recovery Mode"},
    {TRUE, 0xC86A205Au, "Lower Security Revision in image"},
    {TRUE, 0xC86A205Bu, "Base driver does not support this feature"},
    {TRUE, 0xC86A2FFEu, "MinSecRev won't be updated for any module."},
    {TRUE, 0xC86A2FFFu, "NVM Image/Module update failed."},
    // Firmware tables, queue enabling, OTP, microcontroller, flash-part file and packages
    {TRUE, 0xC86A1001u, "RSDP BIOS Table was not found"},
    {TRUE, 0xC86A1002u, "ACPI BIOS Table was not found"},
    {TRUE, 0xC86A1003u, "PCIE BIOS Table was not found"},
    {TRUE, 0xC86A1004u, "Failed to disable the queue"},
    {TRUE, 0xC86A1005u, "Failed to enable the queue"},
    {TRUE, 0xC86A1007u, "Protection Domain Mismatch"},
    {TRUE, 0xC86A1008u, "OTP can't be updated"},
    {TRUE, 0xC86A1009u, "OTP access failed."},
    {TRUE, 0xC86A100Au, "SFP EEPROM access failed."},
    {TRUE, 0xC86A100Bu, "ICSP Protocol is not enabled."},
    {TRUE, 0xC86A100Cu, "Unknown Microcontroller Device ID."},
    {TRUE, 0xC86A100Du, "Current PHY mode is not supported."},
    {TRUE, 0xC86A1010u, "Host interface send command failed"},
    {TRUE, 0xC86A1011u, "Incorrect input .txt file with flash devices"},
    {TRUE, 0xC86A1012u, "File does not exist, it can not be opened"},
    {TRUE, 0xC86A1020u, "Ovex package wasn't loaded properly"},
    {TRUE, 0x086A1021u, "Ovex package previously loaded - no work"},
    {TRUE, 0xC86A1022u, "Ovex package security error"},
    {TRUE, 0xC86A1023u, "Could not get inforamtion from device"},
    {TRUE, 0xC86A1024u, "Ovex Package is bad"},
    {TRUE, 0xC86A1025u, "Could not read Ovex Package"},
    {TRUE, 0xC86A1026u, "Could not get global config lock"},
};

namespace {

// A row is published by setting InUse last, so a reader that sees the flag also sees code and text.
bool RowInUse(HWA_STATUS_REGISTRY_ENTRY& row) {
    return std::atomic_ref<BOOLEAN>(row.InUse).load(std::memory_order_acquire) != 0;
}

// Diagnostics worker threads compose codes too; two registrations racing for the same free row
// would leave one code without a text, or a code paired with the other's text.
std::mutex& RegistrationLock() {
    static std::mutex lock;
    return lock;
}

} // namespace

HWA_STATUS HwaMakeStatusCode(u32 severity, u32 facility, u32 code, const char* text) {
    if (severity == 0 && code == 0) {
        return HWA_SUCCESS;
    }
    const HWA_STATUS status = (severity << 30) | 0x08600000u | (facility << 16) | code;

    std::lock_guard<std::mutex> guard(RegistrationLock());
    // Rows in use form one run from row 0, so the first free row ends the search: nothing beyond it
    // can hold the code.
    for (HWA_STATUS_REGISTRY_ENTRY& row : HwaStatusRegistry) {
        if (!RowInUse(row)) {
            row.Code = status;
            row.Text = text;
            std::atomic_ref<BOOLEAN>(row.InUse).store(TRUE, std::memory_order_release);
            return status;
        }
        if (row.Code == status) {
            return status; // already known: the first text stays
        }
    }
    return status; // registry full: the code is returned without a text
}

const char* HwaGetStatusText(HWA_STATUS status) {
    if (status == HWA_SUCCESS) {
        return "Success";
    }
    if (status == HWA_PARAMETER_INVALID) {
        return "A parameter was invalid";
    }
    for (HWA_STATUS_REGISTRY_ENTRY& row : HwaStatusRegistry) {
        if (!RowInUse(row)) {
            break;
        }
        if (row.Code == status) {
            return row.Text;
        }
    }
    return nullptr;
}
