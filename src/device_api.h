// The public device API, first half: one Hwa entry point per adapter operation.
//
// Where the device API lives (declared in -> defined in):
//   opening and releasing      device_i.h -> device_i.cpp: HwaInitializeAdapter, HwaReleaseAdapter,
//                              HwaIsDriverlessMode; the adapter object, its operation table, the handle table
//   first half (this file)     device_api.h -> device_api.cpp: start, stop and reset; admin and control
//                              queues; registers; PHY, I2C and analog registers; PHY flash and PHY EEPROM;
//                              transmit and receive set-up; link; identity; EEPROM; flash; entries of
//                              single families; the in-use mark, module number and PCI-id support;
//                              interrupts, DMA memory and the I/O base from a device record (their
//                              operating-system legs are in windevice_i.cpp)
//     on the current queue     device_api.h -> device_api_queue.cpp: HwaTransmitData..., HwaReceiveData...,
//                              the resource counts
//   second half                device_api2.h -> device_api2.cpp: queue selection and counts, transmit and
//                              receive on a queue, blast transmission and buffers, packet buffer (FIFO),
//                              MSI and MSI-X, offloads, VLAN, RSS and address filters, virtual devices
//                              and mailbox, EEPROM MAC addresses and manageability checksums, time sync,
//                              wake-up, tags, EEE, thermal, LEDs, PHY and PHY firmware, FEC, PHY NVM
//                              configuration, firmware packages, accessors of the adapter object
//   generic operations         devicegen_i.h -> devicegen_i.cpp: slots the families install (register
//                              access through the PCI-configuration window); no entry of their own
//   family-module registry     hwamodule.h -> hwamodule.cpp: HwaIsDeviceSupported
//   naming and branding        hwastrings.h -> strings.cpp (branding texts, physical-layer names),
//                              strings_ext.cpp (flash-part names, the network connection name)
//   flash parts                hwaflash.h -> hwaflash.cpp: the part table, HwaEnableExternalFlashTable,
//                              HwaDisableExternalFlashTable
//   operating-system step      winnt_wdm/library/windevice_i.h -> windevice_i.cpp (device layer)
// Platform-layer entries that callers use beside these: library start and stop (winhwalibrary.h), device
// lists and configuration space (winhwbus_i.h, hwbus_i.h, pci_i.h, pciexp_i.h), status texts
// (hwastatus.h), debug print (hwadebug.h), memory, delays and ports (hwaprim.h), operating-system
// utilities (winlibraryos_i.h), threads and spin locks (winthread_i.h), firmware tables (hwabios.h).
//
// An entry checks the handle (0xC86A2001 for one that is not in the handle table), its required
// pointer, count and length arguments (1), picks its operation from the adapter's operation table
// (0xC86A0003 "Not Implemented" when the family left it empty) and returns the operation's answer.
// The entries below that answer otherwise say so.
#pragma once
#include "device_i.h"
#include "hwadevice.h"
#include "hwatypes.h"

// ---- adapter start, stop and reset ----------------------------------------------------------------

// After success calls the adapter-start event callback.
HWA_STATUS HwaStartAdapter(HWA_ADAPTER_HANDLE handle);
HWA_STATUS HwaStopAdapter(HWA_ADAPTER_HANDLE handle);
// Both call the reset event callback after success and then wait the adapter's reset delay.
HWA_STATUS HwaResetAdapter(HWA_ADAPTER_HANDLE handle);
HWA_STATUS HwaResetAdapterEx(HWA_ADAPTER_HANDLE handle, u32 resetType);
// Waits the reset delay after success.
HWA_STATUS HwaResetPhy(HWA_ADAPTER_HANDLE handle);
HWA_STATUS HwaSetCsrAccessMethod(HWA_ADAPTER_HANDLE handle, u32 registerMethod, u32 flashMethod);
HWA_STATUS HwaSetAdapterLed(HWA_ADAPTER_HANDLE handle, BOOLEAN on);
// Clears this library's in-use mark on the adapter's location: 0, or 0xC86A201A when refused.
HWA_STATUS HwaClearAdapterInUse(HWA_ADAPTER_HANDLE handle);

// ---- admin and control queues -----------------------------------------------------------------------

HWA_STATUS HwaInitializeAdminQ(HWA_ADAPTER_HANDLE handle, u32 entries);
HWA_STATUS HwaShutdownAdminQ(HWA_ADAPTER_HANDLE handle);
HWA_STATUS HwaSendAdminQCmd(HWA_ADAPTER_HANDLE handle, void* descriptor, u32 descriptorSize, void* buffer,
                            u16 bufferSize, BOOLEAN noWait);
HWA_STATUS HwaCleanAdminQ(HWA_ADAPTER_HANDLE handle);
// Buffer and buffer size are given together or not at all.
HWA_STATUS HwaReceiveAdminQCmd(HWA_ADAPTER_HANDLE handle, void* descriptor, u32 descriptorSize, void* buffer,
                               u32 bufferSize, u16* pending);
HWA_STATUS HwaInitializeControlQ(HWA_ADAPTER_HANDLE handle, u32 queue, u32 entries);
HWA_STATUS HwaShutdownControlQ(HWA_ADAPTER_HANDLE handle, u32 queue);
HWA_STATUS HwaSendControlQCmd(HWA_ADAPTER_HANDLE handle, u32 queue, void* descriptor, u32 descriptorSize,
                              void* buffer, u16 bufferSize, BOOLEAN noWait);
HWA_STATUS HwaCleanControlQ(HWA_ADAPTER_HANDLE handle, u32 queue);
HWA_STATUS HwaReceiveControlQCmd(HWA_ADAPTER_HANDLE handle, u32 queue, void* descriptor, u32 descriptorSize,
                                 void* buffer, u32 bufferSize, u16* pending);
// FALSE for a bad handle (with a debug line) or an empty operation.
BOOLEAN HwaIsControlQSupported(HWA_ADAPTER_HANDLE handle, u32 queue);

// ---- registers ---------------------------------------------------------------------------------------

// The mapped register window, NULL for a bad handle or an empty operation.
void* HwaGetRegisterSetAddress(HWA_ADAPTER_HANDLE handle, u64* physicalAddress);
// A bad handle gives 1, like a missing output.
HWA_STATUS HwaReadMacRegister32(HWA_ADAPTER_HANDLE handle, u32 offset, u32* value);
HWA_STATUS HwaReadMacRegister16(HWA_ADAPTER_HANDLE handle, u32 offset, u16* value);
HWA_STATUS HwaReadMacRegister8(HWA_ADAPTER_HANDLE handle, u32 offset, u8* value);
HWA_STATUS HwaWriteMacRegister32(HWA_ADAPTER_HANDLE handle, u32 offset, u32 value);
HWA_STATUS HwaWriteMacRegister16(HWA_ADAPTER_HANDLE handle, u32 offset, u16 value);
HWA_STATUS HwaWriteMacRegister8(HWA_ADAPTER_HANDLE handle, u32 offset, u8 value);
// 0 for a bad handle or an empty operation.
u64 HwaGetIoBaseAddress(HWA_ADAPTER_HANDLE handle);
// The low 16 bits of the device's first I/O-port resource; the handle is not used.
HWA_STATUS HwaGetIoBaseAddressFromDevice(HWA_ADAPTER_HANDLE handle, HWA_DEVICE* device, u64* ioBase);
// A bad handle gives 1.
HWA_STATUS HwaReadIndirectRegister32(HWA_ADAPTER_HANDLE handle, u32 offset, u32* value);
HWA_STATUS HwaWriteIndirectRegister32(HWA_ADAPTER_HANDLE handle, u32 offset, u32 value);

// ---- PHY, I2C and analog registers ---------------------------------------------------------------------

// 0xFFFFFFFF for a bad handle or an empty operation.
u32 HwaGetPhyAddress(HWA_ADAPTER_HANDLE handle);
HWA_STATUS HwaReadPhyRegister16(HWA_ADAPTER_HANDLE handle, u32 offset, u16* value);
HWA_STATUS HwaReadPhyRegister16Ex(HWA_ADAPTER_HANDLE handle, u32 page, u32 offset, u16* value);
HWA_STATUS HwaWritePhyRegister16(HWA_ADAPTER_HANDLE handle, u32 offset, u16 value);
HWA_STATUS HwaWritePhyRegister16Ex(HWA_ADAPTER_HANDLE handle, u32 page, u32 offset, u16 value);
HWA_STATUS HwaReadQzrRegister(HWA_ADAPTER_HANDLE handle, u32 offset, u32* value);
HWA_STATUS HwaWriteQzrRegister(HWA_ADAPTER_HANDLE handle, u32 offset, u32 value, u8 lineOverride);
// 1 for a bad handle, 3 for an empty operation, else the family's answer.
u8 HwaFilterPhyRegisterValue(HWA_ADAPTER_HANDLE handle, u32 offset, u16* value);
HWA_STATUS HwaReadI2CEeprom8(HWA_ADAPTER_HANDLE handle, u8 byteAddress, u8* value);
HWA_STATUS HwaWriteI2CEeprom8(HWA_ADAPTER_HANDLE handle, u8 byteAddress, u8 value);
HWA_STATUS HwaReadI2CByte(HWA_ADAPTER_HANDLE handle, u8 byteAddress, u8 deviceAddress, u8* value);
HWA_STATUS HwaReadI2CByteByMdioPort(HWA_ADAPTER_HANDLE handle, u8 byteAddress, u8 deviceAddress, u8 port,
                                    u8* value);
HWA_STATUS HwaReadI2CCombined(HWA_ADAPTER_HANDLE handle, u16 offset, u16* value, u8 deviceAddress);
HWA_STATUS HwaWriteI2CByte(HWA_ADAPTER_HANDLE handle, u8 byteAddress, u8 deviceAddress, u8 value);
HWA_STATUS HwaWriteI2CCombined(HWA_ADAPTER_HANDLE handle, u16 offset, u16 value, u8 deviceAddress);
HWA_STATUS HwaReadAnalogRegister8(HWA_ADAPTER_HANDLE handle, u32 channel, u32 offset, u8* value);
HWA_STATUS HwaWriteAnalogRegister8(HWA_ADAPTER_HANDLE handle, u32 channel, u32 offset, u8 value);

// ---- PHY flash and PHY EEPROM ----------------------------------------------------------------------------

// Ownership of the PHY flash; a second acquire or a release without an acquire only warns.
HWA_STATUS HwaAcquirePhyFlashOwnership(HWA_ADAPTER_HANDLE handle);
HWA_STATUS HwaReleasePhyFlashOwnership(HWA_ADAPTER_HANDLE handle);
// These give 1 for a bad handle; the byte accessors check the offset against the detected size.
HWA_STATUS HwaWritePhyFlash8(HWA_ADAPTER_HANDLE handle, u32 offset, u8 value);
HWA_STATUS HwaWritePhyFlash16(HWA_ADAPTER_HANDLE handle, u32 offset, u16 value);
HWA_STATUS HwaWritePhyFlash32(HWA_ADAPTER_HANDLE handle, u32 offset, u32 value);
HWA_STATUS HwaErasePhyFlash(HWA_ADAPTER_HANDLE handle);
HWA_STATUS HwaReadPhyFlash8(HWA_ADAPTER_HANDLE handle, u32 offset, u8* value);
HWA_STATUS HwaReadPhyFlash16(HWA_ADAPTER_HANDLE handle, u32 offset, u16* value);
HWA_STATUS HwaReadPhyFlash32(HWA_ADAPTER_HANDLE handle, u32 offset, u32* value);
HWA_STATUS HwaWritePhyFlashImage(HWA_ADAPTER_HANDLE handle, u8* image, u32 length, u8 option,
                                 HWA_PROGRESS_CALLBACK progress);
HWA_STATUS HwaReadPhyFlashImage(HWA_ADAPTER_HANDLE handle, u8* buffer, u32 length,
                                HWA_PROGRESS_CALLBACK progress);
HWA_STATUS HwaWritePhyEeprom8(HWA_ADAPTER_HANDLE handle, u32 offset, u8 value);
HWA_STATUS HwaErasePhyEeprom(HWA_ADAPTER_HANDLE handle);
HWA_STATUS HwaReadPhyEeprom8(HWA_ADAPTER_HANDLE handle, u32 offset, u8* value);
HWA_STATUS HwaWritePhyEepromImage(HWA_ADAPTER_HANDLE handle, u8* image, u32 length, u8 option,
                                  HWA_PROGRESS_CALLBACK progress);
HWA_STATUS HwaReadPhyEepromImage(HWA_ADAPTER_HANDLE handle, u8* buffer, u32 length,
                                 HWA_PROGRESS_CALLBACK progress);
// Detect once, then copy the adapter's cached description.
HWA_STATUS HwaDetectPhyFlash(HWA_ADAPTER_HANDLE handle, HWA_PHY_FLASH_INFO* info);
HWA_STATUS HwaDetectPhyEeprom(HWA_ADAPTER_HANDLE handle, HWA_PHY_EEPROM_INFO* info);
// The detected size; 1 for a bad handle or a missing output.
HWA_STATUS HwaGetPhyFlashSize(HWA_ADAPTER_HANDLE handle, u32* size);
HWA_STATUS HwaGetPhyEepromSize(HWA_ADAPTER_HANDLE handle, u32* size);
// 0 for a bad handle.
u32 HwaGetExternalPhyKind(HWA_ADAPTER_HANDLE handle);

// ---- transmit and receive ---------------------------------------------------------------------------------

HWA_STATUS HwaAllocateTransmitResources(HWA_ADAPTER_HANDLE handle, u32 count, u32 option);
HWA_STATUS HwaAllocateReceiveResources(HWA_ADAPTER_HANDLE handle, u32 count, u32 option);
HWA_STATUS HwaFreeTransmitResources(HWA_ADAPTER_HANDLE handle);
HWA_STATUS HwaFreeReceiveResources(HWA_ADAPTER_HANDLE handle);
// Missing parameters are answered like a bad handle.
HWA_STATUS HwaAllocateTxBlastResources(HWA_ADAPTER_HANDLE handle, u32 queue, void* parameters);
// After success call the transmit-unit or receive-unit event callback.
HWA_STATUS HwaSetTransmitUnit(HWA_ADAPTER_HANDLE handle, BOOLEAN enable);
HWA_STATUS HwaSetReceiveUnit(HWA_ADAPTER_HANDLE handle, BOOLEAN enable);
HWA_STATUS HwaSetInterrupts(HWA_ADAPTER_HANDLE handle, BOOLEAN enable);
// On the current transmit queue; a time-out of 0 becomes 500 ms.
HWA_STATUS HwaTransmitData(HWA_ADAPTER_HANDLE handle, void* data, u32 size, void* options);
HWA_STATUS HwaTransmitDataAndConfirm(HWA_ADAPTER_HANDLE handle, void* data, u32 size, u32 timeoutMs,
                                     void* options);
// A queue not below the transmit queue count is answered like a bad handle.
HWA_STATUS HwaTransmitDataAndDescriptorOnQueueAndConfirm(HWA_ADAPTER_HANDLE handle, u32 queue, void* data,
                                                         u32 size, u32 timeoutMs, void* descriptor,
                                                         void* options);
HWA_STATUS HwaTransmitDataAndDescriptor(HWA_ADAPTER_HANDLE handle, void* data, u32 size, void* first,
                                        void* second);
HWA_STATUS HwaTransmitDescriptor(HWA_ADAPTER_HANDLE handle, void* descriptor);
HWA_STATUS HwaGetTransmitResourceCount(HWA_ADAPTER_HANDLE handle, u32* count);
// On the current receive queue.
HWA_STATUS HwaReceiveData(HWA_ADAPTER_HANDLE handle, void* buffer, u32* length, u32* status);
HWA_STATUS HwaReceiveDataAndDescriptor(HWA_ADAPTER_HANDLE handle, void* buffer, u32* length, void* descriptor,
                                       u32* status);
// A bad handle gives 1.
HWA_STATUS HwaGetReceiveResourceCount(HWA_ADAPTER_HANDLE handle, u32* count);
// 0 for a bad handle.
HWA_STATUS HwaGetTransmitDescriptorCountOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, u32* count);
HWA_STATUS HwaGetRxQueueResources(HWA_ADAPTER_HANDLE handle, void* resources);
HWA_STATUS HwaGetTxQueueResources(HWA_ADAPTER_HANDLE handle, void* resources);
// Queue 0 of a family without the per-queue operation answers as the entries above.
HWA_STATUS HwaGetRxQueueResourcesOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, void* resources);
HWA_STATUS HwaGetTxQueueResourcesOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, void* resources);
HWA_STATUS HwaSetInterruptThrottling(HWA_ADAPTER_HANDLE handle, u32 vector, u32 interval);
// The library's default RSS hash key: the 40-byte key published with the Toeplitz hash verification
// examples. Families program it into their key registers; the diagnostics' RSS test computes its
// expected hashes with it.
#define HWA_RSS_KEY_BYTES 40u
extern const u8 HwaDefaultRssKey[HWA_RSS_KEY_BYTES];
HWA_STATUS HwaGetRssHwSpecs(HWA_ADAPTER_HANDLE handle, u32* queueCount, u32* tableSize);
HWA_STATUS HwaSetupRss(HWA_ADAPTER_HANDLE handle, BOOLEAN enable);
// 0 for a bad handle or an empty operation.
u32 HwaGetRssRedirectionTableEntry(HWA_ADAPTER_HANDLE handle, u32 index);
HWA_STATUS HwaSetFifoTestMode(HWA_ADAPTER_HANDLE handle, BOOLEAN enable);

// ---- interrupts -------------------------------------------------------------------------------------------

// 1 for a bad handle, else the operating-system layer's answer.
HWA_STATUS HwaInitializeInterrupts(HWA_ADAPTER_HANDLE handle);
HWA_STATUS HwaUninitializeInterrupts(HWA_ADAPTER_HANDLE handle);
BOOLEAN HwaHasInterruptOccurred(HWA_ADAPTER_HANDLE handle);

// ---- link -------------------------------------------------------------------------------------------------

// Waits the reset delay after the operation.
HWA_STATUS HwaResetLink(HWA_ADAPTER_HANDLE handle, HWA_LINK_SETTINGS* settings, HWA_LINK_STATE* state);
HWA_STATUS HwaGetLinkState(HWA_ADAPTER_HANDLE handle, HWA_LINK_STATE* state);
HWA_STATUS HwaGetLinkSettings(HWA_ADAPTER_HANDLE handle, HWA_LINK_SETTINGS* settings);
HWA_STATUS HwaGetFlowControlPauseTime(HWA_ADAPTER_HANDLE handle, u32* pauseTime);
HWA_STATUS HwaSetFlowControlPauseTime(HWA_ADAPTER_HANDLE handle, u16 pauseTime);
// FALSE for a bad handle or an empty operation.
BOOLEAN HwaHasLinkStatusChanged(HWA_ADAPTER_HANDLE handle);
// 0 for a bad handle; the location's function number when the family has no answer.
u32 HwaGetPortNumber(HWA_ADAPTER_HANDLE handle);
// 0xFFFF for a bad handle or an empty operation.
u32 HwaGetMediaType(HWA_ADAPTER_HANDLE handle);
// 2 for a bad handle or an empty operation.
u32 HwaGetSfpType(HWA_ADAPTER_HANDLE handle);
// A bad handle gives 1.
HWA_STATUS HwaGetPhysicalLayer(HWA_ADAPTER_HANDLE handle, u64* physicalLayer);

// ---- identity ---------------------------------------------------------------------------------------------

HWA_STATUS HwaReadAdapterMacAddress(HWA_ADAPTER_HANDLE handle, u8* macAddress);
// From the adapter object; no operation is called.
HWA_STATUS HwaGetAdapterPciIds(HWA_ADAPTER_HANDLE handle, HWA_DEVICE_IDS* ids);
HWA_STATUS HwaGetAdapterLocation(HWA_ADAPTER_HANDLE handle, HWA_DEVICE_LOCATION* location);
HWA_STATUS HwaGetPciDeviceIds(HWA_DEVICE* device, HWA_DEVICE_IDS* ids);
// Each id of 'ids' that is not all ones replaces the header's.
HWA_STATUS HwaOverridePciDeviceIds(PCI_DEVICE* header, HWA_DEVICE_IDS* ids);
// The controller code; 0 for a bad handle.
u64 HwaGetMacType(HWA_ADAPTER_HANDLE handle);
// 0xFFFFFFFF for a bad handle or an empty operation.
u32 HwaGetModuleNumber(HWA_ADAPTER_HANDLE handle);
// The index of the first family module that claims the location; 0xFFFFFFFF when none does.
u32 HwaGetModuleNumberFromLocation(HWA_DEVICE_LOCATION* location);
// Whether a family module claims the first enumerated device with the header's ids.
BOOLEAN HwaIsPciDeviceSupported(PCI_DEVICE* header);
// TRUE for the device ids of HWA_ID_LIST_DEVICE_IDS.
BOOLEAN HwaIsPciDeviceInIdList(PCI_DEVICE* header);
// Always FALSE.
BOOLEAN HwaIsPciDeviceFlagSet(void* device);
BOOLEAN _HwaIsSbOcfabAccessEnabled(HWA_ADAPTER_HANDLE handle);
// 0 for a bad handle or an empty operation.
u32 HwaGetIpSecUsedSaCount(HWA_ADAPTER_HANDLE handle);
HWA_STATUS HwaGetAdapterStatistics(HWA_ADAPTER_HANDLE handle, void* buffer, u32 length);
HWA_STATUS HwaClearAdapterStatistics(HWA_ADAPTER_HANDLE handle);
HWA_STATUS HwaUpdateTotalPacketCounts(HWA_ADAPTER_HANDLE handle, BOOLEAN transmit, BOOLEAN receive);
// Sets memory space and bus mastering (and I/O space when asked) in the command register.
HWA_STATUS _HwaUpdatePciCommandRegister(HWA_DEVICE_LOCATION* location, BOOLEAN enableIo);

// The five device ids HwaIsPciDeviceInIdList knows.
#define HWA_ID_LIST_DEVICE_IDS                                                                               \
    { 0xC900u, 0xC901u, 0xC902u, 0xC903u, 0xC904u }

// ---- EEPROM -----------------------------------------------------------------------------------------------

HWA_STATUS HwaGetEepromSize(HWA_ADAPTER_HANDLE handle, u32* sizeInWords);
// FALSE for a bad handle or an empty operation.
BOOLEAN HwaIsEepromPresent(HWA_ADAPTER_HANDLE handle);
HWA_STATUS HwaReadEeprom16(HWA_ADAPTER_HANDLE handle, u32 word, u16* value);
HWA_STATUS HwaReadEepromBuffer16(HWA_ADAPTER_HANDLE handle, u32 offset, u32 count, u16* buffer);
HWA_STATUS HwaWriteEeprom16(HWA_ADAPTER_HANDLE handle, u32 word, u16 value);
HWA_STATUS HwaWriteEepromBuffer16(HWA_ADAPTER_HANDLE handle, u32 offset, u32 count, u16* buffer);
HWA_STATUS HwaUpdateEepromChecksum(HWA_ADAPTER_HANDLE handle);
HWA_STATUS HwaVerifyEepromChecksum(HWA_ADAPTER_HANDLE handle);
HWA_STATUS HwaCalculateEepromChecksum(HWA_ADAPTER_HANDLE handle, u16* checksum);
HWA_STATUS HwaCalculateEepromSizeWord(HWA_ADAPTER_HANDLE handle, u16* sizeWord);
HWA_STATUS HwaUpdateEepromSizeWord(HWA_ADAPTER_HANDLE handle, u16* image, u32 words, BOOLEAN* changed);
HWA_STATUS HwaVerifyEepromSizeWord(HWA_ADAPTER_HANDLE handle);
HWA_STATUS HwaWriteEepromImage(HWA_ADAPTER_HANDLE handle, u16* image, u32 words, BOOLEAN takeAddresses,
                               u16* currentImage);
HWA_STATUS HwaWriteEepromImageKeepConfig(HWA_ADAPTER_HANDLE handle, u16* image, u32 words, BOOLEAN writeImage,
                                         u16* currentImage, u32 categoryMask, void* blocks, u16 blockCount);
HWA_STATUS HwaWriteSharedEepromImage(HWA_ADAPTER_HANDLE handle, u16* image, u32 words, BOOLEAN takeAddresses,
                                     BOOLEAN takeWords, u16* currentImage);
HWA_STATUS HwaManuallyDetectEeprom(HWA_ADAPTER_HANDLE handle);
// Falls back to EEPROM words 8 (high half) and 9 (low half) when the family has no answer.
HWA_STATUS HwaReadPartNumber(HWA_ADAPTER_HANDLE handle, u32* partNumber);
HWA_STATUS HwaReadPartNumberString(HWA_ADAPTER_HANDLE handle, char* buffer, u32* length);
HWA_STATUS HwaReadZIzareId(HWA_ADAPTER_HANDLE handle, u32* id);
HWA_STATUS HwaWriteZIzareId(HWA_ADAPTER_HANDLE handle, u32 id);

// ---- flash ------------------------------------------------------------------------------------------------

HWA_STATUS HwaGetFlashAddress(HWA_ADAPTER_HANDLE handle, void** window, u64* physicalAddress);
// These three answer from the adapter's flash description when the family has no answer.
HWA_STATUS HwaGetFlashSize(HWA_ADAPTER_HANDLE handle, u32* size);
HWA_STATUS HwaGetFlashId(HWA_ADAPTER_HANDLE handle, u16* id);
HWA_STATUS HwaGetFlashInfoStructure(HWA_ADAPTER_HANDLE handle, HWA_FLASH_INFO* info);
// The chip size of the flash description; 0 for a bad handle, which leaves the output alone.
HWA_STATUS HwaGetFlashChipSize(HWA_ADAPTER_HANDLE handle, u32* size);
// 1 for a bad handle, 3 for an empty operation.
u32 HwaGetNvmProgrammingMode(HWA_ADAPTER_HANDLE handle);
HWA_STATUS HwaUpdateImageChecksum(HWA_ADAPTER_HANDLE handle, u8* image);
// FALSE for a bad handle, an empty operation or a module number above 34 other than 36.
BOOLEAN HwaIsFlashModuleSupported(HWA_ADAPTER_HANDLE handle, u32 module);
BOOLEAN HwaIsFlashModuleSigned(HWA_ADAPTER_HANDLE handle, u32 module);
// A module number above 34 other than 36 gives 1.
HWA_STATUS HwaGetFlashModuleSize(HWA_ADAPTER_HANDLE handle, u32 module, u32* size);
HWA_STATUS HwaGetFlashModuleSizeFromBuffer(HWA_ADAPTER_HANDLE handle, u32 module, u8* image, u32 length,
                                           u32* size);
HWA_STATUS HwaGetFlashModulePointerOffset(HWA_ADAPTER_HANDLE handle, u32 module, u8* pointerWord);
HWA_STATUS HwaGetFlashModuleOffset(HWA_ADAPTER_HANDLE handle, u32 module, u32* offset);
HWA_STATUS HwaUpdateFlashModuleChecksum(HWA_ADAPTER_HANDLE handle, u32 module);
HWA_STATUS HwaGetModuleFromComboImage(HWA_ADAPTER_HANDLE handle, u32 module, u8* image, u32 length,
                                      u8** moduleData, u32* moduleSize);
HWA_STATUS HwaGetBaseDriverFlashOffset(HWA_ADAPTER_HANDLE handle, u32* offset);
HWA_STATUS HwaFindPfaSubmoduleOffsetInBuffer(HWA_ADAPTER_HANDLE handle, u16 type, u16* buffer, u16 words,
                                             u32* offset);
HWA_STATUS HwaGetPfaSubmoduleOffset(HWA_ADAPTER_HANDLE handle, u32 type, u16* image, u32 words, u32* offset);
HWA_STATUS HwaGetPfaSubmoduleSize(HWA_ADAPTER_HANDLE handle, u32 type, u16* image, u32 words, u32* size);
HWA_STATUS HwaGetPfaSubmoduleList(HWA_ADAPTER_HANDLE handle, u16* image, u32 words, u32* count, u32* types);
// Fall back to byte reads when the family answers 0xC86A200F.
HWA_STATUS HwaReadFlash32(HWA_ADAPTER_HANDLE handle, u32 offset, u32* value);
HWA_STATUS HwaReadFlash16(HWA_ADAPTER_HANDLE handle, u32 offset, u16* value);
HWA_STATUS HwaReadFlash8(HWA_ADAPTER_HANDLE handle, u32 offset, u8* value);
HWA_STATUS HwaReadFlashImage(HWA_ADAPTER_HANDLE handle, void* buffer, u32* length,
                             HWA_PROGRESS_CALLBACK progress);
// 0xC86A201F for a module the adapter does not support.
HWA_STATUS HwaReadFlashModule(HWA_ADAPTER_HANDLE handle, u32 module, u32 offset, u8* buffer, u32 length);
HWA_STATUS HwaflashWriteEnable(HWA_ADAPTER_HANDLE handle);
HWA_STATUS HwaflashWriteDisable(HWA_ADAPTER_HANDLE handle);
HWA_STATUS HwaWriteFlash32(HWA_ADAPTER_HANDLE handle, u32 offset, u32 value);
HWA_STATUS HwaWriteFlash16(HWA_ADAPTER_HANDLE handle, u32 offset, u16 value);
HWA_STATUS HwaWriteFlash8(HWA_ADAPTER_HANDLE handle, u32 offset, u8 value);
HWA_STATUS HwaEraseFlashImage(HWA_ADAPTER_HANDLE handle);
// These three read the flash description first.
HWA_STATUS HwaEraseFlashRegion(HWA_ADAPTER_HANDLE handle, u32 offset, u32 length);
HWA_STATUS HwaUpdateFlashModule(HWA_ADAPTER_HANDLE handle, u32 module, u8* image, u32 length);
HWA_STATUS HwaWriteSharedFlashImageEx(HWA_ADAPTER_HANDLE handle, u8* image, u32 length, u32 flags,
                                      HWA_PROGRESS_CALLBACK progress);
HWA_STATUS HwaWriteSharedFlashImage(HWA_ADAPTER_HANDLE handle, u8* image, u32 length,
                                    HWA_PROGRESS_CALLBACK progress);
HWA_STATUS HwaWriteFlashImage(HWA_ADAPTER_HANDLE handle, u8* image, u32 length,
                              HWA_PROGRESS_CALLBACK progress);
HWA_STATUS HwaWriteFlashImageEx(HWA_ADAPTER_HANDLE handle, u8* image, u32 length, u32 flags,
                                HWA_PROGRESS_CALLBACK progress);
HWA_STATUS HwaWriteFlashRegion(HWA_ADAPTER_HANDLE handle, u8* data, u32 length, u32 offset,
                               HWA_PROGRESS_CALLBACK progress);
HWA_STATUS HwaWriteFlashRegionEx(HWA_ADAPTER_HANDLE handle, u8* data, u32 length, u32 offset, u32 flags,
                                 HWA_PROGRESS_CALLBACK progress);
HWA_STATUS HwaWriteActivate(HWA_ADAPTER_HANDLE handle, u32 flags);
HWA_STATUS HwaGetFwLog(HWA_ADAPTER_HANDLE handle, u16 bufferSize, void* buffer);
HWA_STATUS HwaOemPostUpdate(HWA_ADAPTER_HANDLE handle);
// Flash ownership with the adapter's firmware, for reading (write FALSE) or writing.
HWA_STATUS HwaAcquireFlashOwnership(HWA_ADAPTER_HANDLE handle, BOOLEAN write);
HWA_STATUS HwaReleaseFlashOwnership(HWA_ADAPTER_HANDLE handle);
HWA_STATUS HwaLoadFirmware(HWA_ADAPTER_HANDLE handle, u8* image, u32 length);

// ---- DMA memory -------------------------------------------------------------------------------------------

// The virtual address of a DMA block for the adapter, NULL on failure or for a NULL handle.
void* HwaAllocateDeviceDmaMemory(HWA_ADAPTER_HANDLE handle, u32 size, u32 alignment, u64* physicalAddress,
                                 const char* file, int line);
void HwaFreeDeviceDmaMemory(HWA_ADAPTER_HANDLE handle, void* virtualAddress, const char* file, int line);

// ---- entries filled by single families or by none ---------------------------------------------------------

HWA_STATUS HwaFamilyOperation11(HWA_ADAPTER_HANDLE handle);
HWA_STATUS HwaReserved1(HWA_ADAPTER_HANDLE handle, void* pointer);
// FALSE for a bad handle or an empty operation.
BOOLEAN HwaReserved6(HWA_ADAPTER_HANDLE handle);
HWA_STATUS HwaReserved7(HWA_ADAPTER_HANDLE handle);
HWA_STATUS HwaReserved8(HWA_ADAPTER_HANDLE handle);
