// The public device API, second half: queues and queue counts, per-queue transmit and receive,
// preloaded and blast transmission, packet-buffer (FIFO) access, MSI and MSI-X, offloads, VLAN, RSS
// and receive-address filters, virtual devices and mailbox messages, MAC addresses in the EEPROM,
// manageability checksums, time sync, wake-up filters, tag settings, EEE, PHY firmware and PHY NVM
// configuration, FEC, firmware packages, and small accessors of the adapter object.
//
// Unless its comment says otherwise an entry answers 0xC86A2001 for a handle that is not in the
// handle table, 1 for a missing required pointer, 0xC86A0003 ("Not Implemented") when the family left
// the operation empty, and otherwise the operation's answer.
#pragma once
#include "device_i.h"
#include "hwadevice.h"
#include "hwatypes.h"

// ---- queue selection and queue counts --------------------------------------------------------------

// The operation's answer; queue 0 is selectable on every adapter (a "Not Implemented" answer for
// queue 0 becomes 0).
HWA_STATUS HwaSetCurrentTxQueue(HWA_ADAPTER_HANDLE handle, u32 queue);
HWA_STATUS HwaSetCurrentRxQueue(HWA_ADAPTER_HANDLE handle, u32 queue);
HWA_STATUS HwaPrepareTxQueueChange(HWA_ADAPTER_HANDLE handle);
// 0 for a bad handle or an empty operation.
u32 HwaGetCurrentTxQueue(HWA_ADAPTER_HANDLE handle);
u32 HwaGetCurrentRxQueue(HWA_ADAPTER_HANDLE handle);
// 0 for a bad handle; 1 when the family does not count its queues.
u32 HwaGetTransmitQueueCount(HWA_ADAPTER_HANDLE handle);
u32 HwaGetReceiveQueueCount(HWA_ADAPTER_HANDLE handle);
// 0 for a bad handle or an empty operation.
BOOLEAN HwaIsQueueEnabled(HWA_ADAPTER_HANDLE handle, u32 queue, BOOLEAN transmit);
HWA_STATUS HwaDisableRxQueue(HWA_ADAPTER_HANDLE handle, u32 queue);
HWA_STATUS HwaFreeReceiveResourcesPerQueue(HWA_ADAPTER_HANDLE handle, u32 queue);
HWA_STATUS HwaAllocateReceiveResourcesPerQueue(HWA_ADAPTER_HANDLE handle, u32 first, u32 second);

// ---- transmit and receive on a queue ---------------------------------------------------------------
//
// A queue at or above the adapter's transmit (or receive) queue count is answered like a bad handle.

HWA_STATUS HwaTransmitDataOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, void* data, u32 size, void* options);
// A time-out of 0 becomes 500 ms.
HWA_STATUS HwaTransmitDataOnQueueAndConfirm(HWA_ADAPTER_HANDLE handle, u32 queue, void* data, u32 size,
                                            u32 timeoutMs, void* options);
HWA_STATUS HwaTransmitDataAndDescriptorOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, void* data, u32 size,
                                               void* first, void* second);
HWA_STATUS HwaTransmitDescriptorOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, void* descriptor);
HWA_STATUS HwaGetTransmitResourceCountOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, u32* count);
// All three pointers NULL drops one received packet.
HWA_STATUS HwaReceiveDataOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, void* buffer, u32* length,
                                 u32* status);
HWA_STATUS HwaReceiveDataAndDescriptorOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, void* buffer, u32* length,
                                              void* descriptor, u32* status);
// 1 for a bad handle, a bad queue or a missing output.
HWA_STATUS HwaGetReceiveResourceCountOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, u32* count);
HWA_STATUS HwaTransmitPackets(HWA_ADAPTER_HANDLE handle, u32 queue, u64 value, u32 word, s32 number,
                              u32* count);
// 1 for a bad handle or queue, missing pointers, or sizes that do not cut the buffer into whole packets
// of at most the adapter's maximum packet size.
HWA_STATUS HwaLoadPackets(HWA_ADAPTER_HANDLE handle, u32 queue, u8* packets, u32 totalSize, u32 packetSize,
                          u32* count);
// Drops the packets pending on a receive queue, at most as many as were pending at the call.
HWA_STATUS HwaFlushReceiveQueue(HWA_ADAPTER_HANDLE handle, u32 queue);

// ---- transmit set-up, blast transmission and buffers ----------------------------------------------------

HWA_STATUS HwaSetTxMode(HWA_ADAPTER_HANDLE handle, u32 mode);
// 2 for a bad handle or an empty operation.
u32 HwaGetTxMode(HWA_ADAPTER_HANDLE handle);
HWA_STATUS HwaSetTransmitOffloadContext(HWA_ADAPTER_HANDLE handle, HWA_TX_OFFLOAD_CONTEXT* context);
// These answer 1 for a bad handle.
HWA_STATUS HwaLoadTxBlastPackets(HWA_ADAPTER_HANDLE handle, void* packet, u32 length);
HWA_STATUS HwaTransmitTxBlast(HWA_ADAPTER_HANDLE handle, u32 queue, u32* count);
HWA_STATUS HwaReleaseReceiveBuffer(HWA_ADAPTER_HANDLE handle, u32 index);
// 0 for a bad handle or an empty operation.
u64 HwaGetTransmitBufferAddress(HWA_ADAPTER_HANDLE handle, u32 index);
u64 HwaGetReceiveBufferAddress(HWA_ADAPTER_HANDLE handle, u32 index);
HWA_STATUS HwaGetTransmitBufferSize(HWA_ADAPTER_HANDLE handle, u32* size);
HWA_STATUS HwaGetReceiveBufferSize(HWA_ADAPTER_HANDLE handle, u32* size);
// 0 for a bad handle or an empty operation.
u32 HwaGetRxDescriptorType(HWA_ADAPTER_HANDLE handle);
u32 HwaGetTxDescriptorType(HWA_ADAPTER_HANDLE handle);
HWA_STATUS HwaSetRxDescriptorType(HWA_ADAPTER_HANDLE handle, u32 type);
HWA_STATUS HwaSetTxDescriptorType(HWA_ADAPTER_HANDLE handle, u32 type);
HWA_STATUS HwaSetResourceCalculationMethod(HWA_ADAPTER_HANDLE handle, u32 method, BOOLEAN transmit);
// 0 for a bad handle or an empty operation.
u32 HwaGetSupportedResourceCalculationMethods(HWA_ADAPTER_HANDLE handle, BOOLEAN transmit);
// The adapter's transmit method (transmit TRUE) or receive method; 0 for a bad handle.
u32 HwaGetResourceCalculationMethod(HWA_ADAPTER_HANDLE handle, BOOLEAN transmit);
// Refreshes the adapter's maximum packet size through the family and returns it.
HWA_STATUS HwaGetMaxPacketSize(HWA_ADAPTER_HANDLE handle, u32* size);
HWA_STATUS HwaSetStoreBadPacket(HWA_ADAPTER_HANDLE handle, BOOLEAN store);
// 0 for a bad handle or an empty operation.
u32 HwaGetHwStatFailures(HWA_ADAPTER_HANDLE handle);

// ---- packet buffer (FIFO) -------------------------------------------------------------------------------

// 0 for a bad handle or an empty operation.
u32 HwaGetFifoSize(HWA_ADAPTER_HANDLE handle);
u32 HwaGetPacketBufferSize(HWA_ADAPTER_HANDLE handle);
// These answer 1 for a bad handle.
HWA_STATUS HwaReadFifo32(HWA_ADAPTER_HANDLE handle, u32 dwordIndex, u32* value);
HWA_STATUS HwaReadFifo32Ex(HWA_ADAPTER_HANDLE handle, u32 region, u32 dwordIndex, u32* value);
HWA_STATUS HwaWriteFifo32(HWA_ADAPTER_HANDLE handle, u32 dwordIndex, u32 value);
HWA_STATUS HwaGetFifoBoundaries(HWA_ADAPTER_HANDLE handle, u32 selector, u32* start, u32* end);
HWA_STATUS HwaGetPacketBufferPartition(HWA_ADAPTER_HANDLE handle, u32 selector, u32* transmitSize,
                                       u32* receiveSize);
HWA_STATUS HwaReadPacketBuffer32(HWA_ADAPTER_HANDLE handle, u32 dwordIndex, u32* value);

// ---- MSI and MSI-X --------------------------------------------------------------------------------------

// 1 for a bad handle or any missing output; an empty operation zeroes the outputs.
HWA_STATUS HwaGetMsixInfo(HWA_ADAPTER_HANDLE handle, u32* vectorMask, u64* tableAddress, u32* tableOffset,
                          u32* capabilityOffset, u8* present);
// A missing output answers 1 before the handle is looked at; an empty operation zeroes the outputs.
HWA_STATUS HwaGetMsiInfo(HWA_ADAPTER_HANDLE handle, u32* capabilityOffset, u8* present);
// 0 for a bad handle; 0xC86A0003 for an empty operation.
u32 HwaGetMsixVectorMask(HWA_ADAPTER_HANDLE handle);
// The table size in bytes; 0 for a bad handle or an empty operation.
u32 HwaGetMsixTableSize(HWA_ADAPTER_HANDLE handle);
// 0xC86A0003 without a table; 1 for a dword index beyond the table.
HWA_STATUS HwaReadMsixTable32(HWA_ADAPTER_HANDLE handle, u32 dwordIndex, u32* value);
HWA_STATUS HwaWriteMsixTable32(HWA_ADAPTER_HANDLE handle, u32 dwordIndex, u32 value);

// ---- offloads, VLAN, RSS and receive-address filters ---------------------------------------------------

// 1 for a bad handle.
HWA_STATUS HwaUpdateOffloadCapabilities(HWA_ADAPTER_HANDLE handle);
// 1 for a bad handle or a bit the adapter does not support; the enabled set follows the family's
// answer (the request on success, nothing on failure).
HWA_STATUS HwaSetOffloadMode(HWA_ADAPTER_HANDLE handle, u32 mode);
// From the adapter object; 0 or FALSE for a bad handle.
u32 HwaGetOffloadCapabilities(HWA_ADAPTER_HANDLE handle);
u32 HwaGetOffloadMode(HWA_ADAPTER_HANDLE handle);
BOOLEAN HwaIsOffloadSupported(HWA_ADAPTER_HANDLE handle, u32 bits);
BOOLEAN HwaIsOffloadEnabled(HWA_ADAPTER_HANDLE handle, u32 bits);
// 1 for a bad handle or a missing output; on success enables or disables the DCE offload bit.
HWA_STATUS HwaSetDceArbiterMode(HWA_ADAPTER_HANDLE handle, BOOLEAN enable, u32* trafficClasses);
// FALSE for a bad handle or an empty operation.
BOOLEAN HwaIsVlanFilterEnabled(HWA_ADAPTER_HANDLE handle, u32 vlanId);
// These answer 1 for a bad handle.
HWA_STATUS HwaEnableVlanFiltering(HWA_ADAPTER_HANDLE handle, BOOLEAN enable);
HWA_STATUS HwaEnableRss(HWA_ADAPTER_HANDLE handle, BOOLEAN enable);
HWA_STATUS HwaSetReceiveAddress(HWA_ADAPTER_HANDLE handle, u8* address, u32 index);
HWA_STATUS HwaGetReceiveAddress(HWA_ADAPTER_HANDLE handle, u32 index, u8* address, u32* pool, u8* valid);
// 0 or FALSE for a bad handle or an empty operation.
u32 HwaGetReceiveAddressCount(HWA_ADAPTER_HANDLE handle);
BOOLEAN HwaIsReceiveAddressSet(HWA_ADAPTER_HANDLE handle, u8* address, u32 pool);
u32 HwaGetMaxFilterCount(HWA_ADAPTER_HANDLE handle, u32 filterType);
u32 HwaGetIpSecSaCount(HWA_ADAPTER_HANDLE handle);
// Standard answers.
HWA_STATUS HwaSetEtherTypeQueueFilter(HWA_ADAPTER_HANDLE handle, u8 queue, u8 filterIndex, u16 etherType,
                                      s32 enable);
HWA_STATUS HwaSetFcoeLegacyMode(HWA_ADAPTER_HANDLE handle, BOOLEAN legacy);
HWA_STATUS HwaEnableRxFcoeFiltering(HWA_ADAPTER_HANDLE handle, BOOLEAN enable);
HWA_STATUS _HwaConfigureVxlanUdpPortHandle(HWA_ADAPTER_HANDLE handle, u16 port);
HWA_STATUS HwaAddUdpTunnel(HWA_ADAPTER_HANDLE handle, u16 port, u8 type, u8* index);
HWA_STATUS HwaDelUdpTunnel(HWA_ADAPTER_HANDLE handle, u8 index);
HWA_STATUS HwaSetPromiscuousMode(HWA_ADAPTER_HANDLE handle, u32 mode);
HWA_STATUS HwaSetAdapterMacAddress(HWA_ADAPTER_HANDLE handle, u32 index, u8* address);

// ---- virtual devices and mailbox messages ----------------------------------------------------------------

// The caller's record of one mailbox message: on the PF side the VF number names the VF's mailbox (the VF
// side ignores it); the length counts 32-bit words, of which a mailbox carries 16.
#define HWA_MAILBOX_MESSAGE_WORDS 16u
struct HWA_MAILBOX_MESSAGE {
    u16 VfNumber;
    u16 Length;
    u32 Words[HWA_MAILBOX_MESSAGE_WORDS];
};

// These answer 1 for a bad handle.
HWA_STATUS HwaEnableVirtualDevices(HWA_ADAPTER_HANDLE handle, u32 count, BOOLEAN enable);
// 1 for a missing count; with no array the family sets the count and answers "Not enough space".
HWA_STATUS HwaGetVirtualDeviceLocations(HWA_ADAPTER_HANDLE handle, HWA_DEVICE_LOCATION* locations,
                                        u32* count);
HWA_STATUS HwaSendMailboxMessage(HWA_ADAPTER_HANDLE handle, void* message);
HWA_STATUS HwaReceiveMailboxMessage(HWA_ADAPTER_HANDLE handle, void* message);
// 0 for a bad handle; 0xC86A0003 for an empty operation.
u32 HwaGetNumOfSupportedVfs(HWA_ADAPTER_HANDLE handle);
// Every output given is 1 unless the family says otherwise; 0 for an empty operation.
HWA_STATUS HwaGetVqpoolQueueLayout(HWA_ADAPTER_HANDLE handle, u32* pools, u32* queuesPerPool, u8* rssInPool);

// ---- EEPROM, MAC addresses in the EEPROM and manageability checksums --------------------------------------

// The family's answer; index 0 falls back to EEPROM words 0-2 (low byte first) when the family has
// none. Reading, index 1 then answers 0xC86A2026 and other indexes 0xC86A0003.
HWA_STATUS HwaWriteMacAddressToEeprom(HWA_ADAPTER_HANDLE handle, u32 index, u8* address);
HWA_STATUS HwaReadMacAddressFromEeprom(HWA_ADAPTER_HANDLE handle, u32 index, u8* address);
HWA_STATUS HwaReadMacAddressByIndex(HWA_ADAPTER_HANDLE handle, u32 type, u8* address, u32 index);
HWA_STATUS HwaWriteMacAddressByIndex(HWA_ADAPTER_HANDLE handle, u32 type, u8* address, u32 index);
// Falls back to writing 0xFFFF to every EEPROM word when the family has no erase.
HWA_STATUS HwaEraseEeprom(HWA_ADAPTER_HANDLE handle);
HWA_STATUS HwaUpdateManageabilityChecksums(HWA_ADAPTER_HANDLE handle, u16* image, u32 words);
HWA_STATUS HwaVerifyManageabilityChecksums(HWA_ADAPTER_HANDLE handle, u16* image, u32 words);
// 0 for a bad handle or an empty operation.
u32 HwaGetManageabilityChecksumCount(HWA_ADAPTER_HANDLE handle, u16* image, u32 words);
// The manageability checksums of the device (their status is not looked at), then the EEPROM checksum.
HWA_STATUS HwaUpdateAllEepromChecksums(HWA_ADAPTER_HANDLE handle);
HWA_STATUS HwaWriteEepromImageToBuffer(HWA_ADAPTER_HANDLE handle, u16* image, u32 words, BOOLEAN keepNothing,
                                       u16* destination, s32 destinationWords);
HWA_STATUS HwaValidateImageForUpdate(HWA_ADAPTER_HANDLE handle, u32 flags, u8* image, u32 length);
HWA_STATUS HwaUpdateMinimalSecurityRevision(HWA_ADAPTER_HANDLE handle, u64 value);
// The adapter's EEPROM description, read through the family first while its size is still 0; NULL for
// a bad handle.
HWA_EEPROM_INFO* HwaGetEepromInfo(HWA_ADAPTER_HANDLE handle);
HWA_STATUS HwaGetConfigurationByteMap(HWA_ADAPTER_HANDLE handle, u8* buffer, u32* size);
HWA_STATUS HwaSetConfigurationByteMap(HWA_ADAPTER_HANDLE handle, u8* buffer, u32* size);
// 1 for a bad handle.
HWA_STATUS HwaForceAccessToFlashByRegisters(HWA_ADAPTER_HANDLE handle, u32 selector);

// ---- time sync --------------------------------------------------------------------------------------------
//
// These answer 1 for a bad handle.

HWA_STATUS HwaGetTimesyncSystemTime(HWA_ADAPTER_HANDLE handle, u64* time);
HWA_STATUS HwaGetTxTimestamp(HWA_ADAPTER_HANDLE handle, u64* timestamp);
HWA_STATUS HwaGetRxTimestamp(HWA_ADAPTER_HANDLE handle, u64* timestamp);
HWA_STATUS HwaGetRxTimestampSequenceId(HWA_ADAPTER_HANDLE handle, u16* sequenceId);
HWA_STATUS HwaClearTxTimestamp(HWA_ADAPTER_HANDLE handle);
HWA_STATUS HwaClearRxTimestamp(HWA_ADAPTER_HANDLE handle);
HWA_STATUS HwaUpdateTimesyncTargetTime(HWA_ADAPTER_HANDLE handle);
HWA_STATUS HwaAdjustTimesyncSystemTime(HWA_ADAPTER_HANDLE handle, s64 delta);
HWA_STATUS HwaAdjustTimesyncFrequency(HWA_ADAPTER_HANDLE handle, u64 interval, s64 meanOffset);
HWA_STATUS HwaSetTimesyncIncrement(HWA_ADAPTER_HANDLE handle, HWA_TIME_VALUE clockPeriod);
HWA_STATUS HwaCheckTimesyncTimestamps(HWA_ADAPTER_HANDLE handle);

// ---- wake-up, tags, EEE, thermal --------------------------------------------------------------------------

HWA_STATUS HwaSetWakeUpFilters(HWA_ADAPTER_HANDLE handle, u32 filters);
HWA_STATUS HwaClearWakeUpStatus(HWA_ADAPTER_HANDLE handle);
HWA_STATUS HwaGetWakeUpStatus(HWA_ADAPTER_HANDLE handle, u32* status);
HWA_STATUS HwaSetCtsTagMode(HWA_ADAPTER_HANDLE handle, BOOLEAN mode);
HWA_STATUS HwaGetCtsTagSettings(HWA_ADAPTER_HANDLE handle, u32 tagType, u32* first, u32* second, u32* bit0,
                                u32* bit1, u32* bit2);
HWA_STATUS HwaSetCtsTagSettings(HWA_ADAPTER_HANDLE handle, u32 tagType, u32 settings);
HWA_STATUS HwaSetEeeSetting(HWA_ADAPTER_HANDLE handle, u32 setting, u32 value);
HWA_STATUS HwaGetEeeSetting(HWA_ADAPTER_HANDLE handle, u32 setting, u32* value);
HWA_STATUS HwaSetDefaultEeeSettings(HWA_ADAPTER_HANDLE handle);
HWA_STATUS HwaEnableEee(HWA_ADAPTER_HANDLE handle, BOOLEAN enable);
HWA_STATUS HwaEnableK1(HWA_ADAPTER_HANDLE handle, BOOLEAN enable);
HWA_STATUS HwaSetJumboFramesWorkaround(HWA_ADAPTER_HANDLE handle, BOOLEAN enable);
HWA_STATUS HwaCheckOverheating(HWA_ADAPTER_HANDLE handle, u8* overheated);
// 1 for a bad handle.
HWA_STATUS HwaReadThermalData(HWA_ADAPTER_HANDLE handle, void* data);

// ---- LEDs -------------------------------------------------------------------------------------------------

// 1 for a bad handle. Without a family implementation the library blinks the LED itself, switching
// it every interval for the given seconds, and leaves it off.
HWA_STATUS HwaBlinkAdapterLeds(HWA_ADAPTER_HANDLE handle, u32 seconds, u32 intervalMs);
HWA_STATUS HwaBlinkAdapterLedsEx(HWA_ADAPTER_HANDLE handle, u32 duration, u32 rate);

// ---- PHY, PHY firmware, link, FEC -------------------------------------------------------------------------

// These answer 1 for a bad handle.
HWA_STATUS HwaGetPhyId(HWA_ADAPTER_HANDLE handle, u32* phyId);
// The upper half of the PHY identifier (0 when it cannot be read); answers 0.
HWA_STATUS HwaGetPhyIdHighWord(HWA_ADAPTER_HANDLE handle, u16* highWord);
HWA_STATUS HwaGetExternalPhyFirmwareVersion(HWA_ADAPTER_HANDLE handle, u16* version);
HWA_STATUS HwaGetPhyFirmwareVersionEx(HWA_ADAPTER_HANDLE handle, u32 module, void* version);
HWA_STATUS HwaGetPhyFirmwareVersionString(HWA_ADAPTER_HANDLE handle, u32 module, char* buffer, u64 size);
HWA_STATUS HwaGetNvmVersionString(HWA_ADAPTER_HANDLE handle, char* text);
HWA_STATUS HwaGetOromVersionString(HWA_ADAPTER_HANDLE handle, char* text);
HWA_STATUS HwaGetNvmMapVersionString(HWA_ADAPTER_HANDLE handle, u16* image, u32 words, char* text);
HWA_STATUS HwaUploadPhyFirmwareModule(HWA_ADAPTER_HANDLE handle, u32 module, u8* buffer, u32 size, u64 value);
HWA_STATUS HwaLoadQzrConfiguration(HWA_ADAPTER_HANDLE handle);
HWA_STATUS HwaSetQzrGbeMode(HWA_ADAPTER_HANDLE handle);
HWA_STATUS HwaSetQzrGbeModeEx(HWA_ADAPTER_HANDLE handle);
HWA_STATUS HwaGetPepNumber(HWA_ADAPTER_HANDLE handle, u8* pepNumber);
// Standard answers.
HWA_STATUS HwaSetPhyAddress(HWA_ADAPTER_HANDLE handle, u32 address);
HWA_STATUS HwaReloadExternalPhyFirmware(HWA_ADAPTER_HANDLE handle);
// FALSE for a bad handle or an empty operation.
BOOLEAN HwaIsPhyResetBlocked(HWA_ADAPTER_HANDLE handle);
BOOLEAN HwaCheckCsrAccessViaIo(HWA_ADAPTER_HANDLE handle);
// The PHY interface ownership flag of the object spares a second acquire or a release without an
// acquire the family call.
HWA_STATUS HwaAcquirePhyInterfaceOwnership(HWA_ADAPTER_HANDLE handle);
HWA_STATUS HwaReleasePhyInterfaceOwnership(HWA_ADAPTER_HANDLE handle);
HWA_STATUS HwaGetLinkCapabilities(HWA_ADAPTER_HANDLE handle, u32* capabilities);
HWA_STATUS HwaGetFecMode(HWA_ADAPTER_HANDLE handle, u32* mode);
HWA_STATUS HwaGetFecCapabilities(HWA_ADAPTER_HANDLE handle, u32* capabilities);
HWA_STATUS HwaSetFecMode(HWA_ADAPTER_HANDLE handle, u32 mode);
HWA_STATUS HwaSetYonnFecMode(HWA_ADAPTER_HANDLE handle, u8 first, u8 second, u32 mode);
HWA_STATUS HwaGetYonnFecMode(HWA_ADAPTER_HANDLE handle, u8 first, u8 second, u32* mode);
HWA_STATUS HwaYonnSetLineLoopback(HWA_ADAPTER_HANDLE handle, BOOLEAN enable);
// Copper 0, fiber 1 or SerDes 3, kept in the object; the handle is checked by its signature.
HWA_STATUS HwaGetStoredMediaType(HWA_ADAPTER_HANDLE handle, u32* type);
HWA_STATUS HwaSetStoredMediaType(HWA_ADAPTER_HANDLE handle, u32 type);

// ---- PHY NVM configuration, firmware packages, driver status, sideband registers --------------------------

HWA_STATUS HwaReadNvmConfig(HWA_ADAPTER_HANDLE handle, u32 id, void* buffer, u16 size, u16* count);
HWA_STATUS HwaReadNvmConfigEx(HWA_ADAPTER_HANDLE handle, u32 id, void* buffer, u16 size, u16* count);
HWA_STATUS HwaWriteNvmConfig(HWA_ADAPTER_HANDLE handle, void* buffer, u16 size, u16 count);
HWA_STATUS HwaWriteNvmConfigEx(HWA_ADAPTER_HANDLE handle, void* buffer, u16 size, u16 count);
HWA_STATUS HwaGetDriverStatus(HWA_ADAPTER_HANDLE handle, void* buffer, u32* size);
// These answer 1 for a bad handle.
HWA_STATUS HwaWriteOvexPackage(HWA_ADAPTER_HANDLE handle, u8* buffer, u32 size);
HWA_STATUS HwaReadOvexPackageSelected(HWA_ADAPTER_HANDLE handle, u8* buffer, u32 size);
HWA_STATUS HwaGetOvexPackageInfo(HWA_ADAPTER_HANDLE handle, void* info);
HWA_STATUS HwaGetOvexPackageInfoFromBuffer(HWA_ADAPTER_HANDLE handle, u8* buffer, u32 size, void* info);
HWA_STATUS HwaTestOvexPackage(HWA_ADAPTER_HANDLE handle, u8* buffer, u32 size);
HWA_STATUS HwaReadSbOcfabRegister(HWA_ADAPTER_HANDLE handle, u32 offset, u32 port, u32* value);
HWA_STATUS HwaWriteSbOcfabRegister(HWA_ADAPTER_HANDLE handle, u32 offset, u32 port, u32 value);

// ---- entries filled by single families or by none ---------------------------------------------------------

HWA_STATUS HwaFamilyOperation1(HWA_ADAPTER_HANDLE handle, u32 value);
// 1 for a bad handle.
HWA_STATUS HwaFamilyOperation2(HWA_ADAPTER_HANDLE handle, u8* value);
// 1 for a bad handle; the first 40 bytes of the record are zeroed before the family fills it.
HWA_STATUS HwaFamilyOperation3(HWA_ADAPTER_HANDLE handle, void* record);
HWA_STATUS HwaFamilyOperation6(HWA_ADAPTER_HANDLE handle, u32* value);
// FALSE for a bad handle or an empty operation.
BOOLEAN HwaFamilyOperation7(HWA_ADAPTER_HANDLE handle, u32 wordOffset);
HWA_STATUS HwaFamilyOperation8(HWA_ADAPTER_HANDLE handle, u32* value);
HWA_STATUS HwaFamilyOperation9(HWA_ADAPTER_HANDLE handle, u32* value);
BOOLEAN HwaFamilyOperation10(HWA_ADAPTER_HANDLE handle);
HWA_STATUS HwaReserved2(HWA_ADAPTER_HANDLE handle, u32 value);
// 1 for a bad handle.
HWA_STATUS HwaReserved12(HWA_ADAPTER_HANDLE handle, u32 value, void* first, void* second);

// ---- accessors of the adapter object ----------------------------------------------------------------------

// 1 for a bad handle or a missing output.
HWA_STATUS HwaGetInitFlags(HWA_ADAPTER_HANDLE handle, u32* flags);
// The family's hardware record; NULL for a bad handle.
void* HwaGetAdapterHwStructure(HWA_ADAPTER_HANDLE handle);
// 1 for a bad handle.
HWA_STATUS HwaSetResetDelay(HWA_ADAPTER_HANDLE handle, u32 milliseconds);
// Event types 0 (reset) to 3 (receive start); another type or a NULL callback answers 1.
HWA_STATUS HwaRegisterEventCallback(HWA_ADAPTER_HANDLE handle, HWA_EVENT_CALLBACK_ROUTINE callback, u32 type,
                                    void* context);
HWA_STATUS HwaUnregisterEventCallback(HWA_ADAPTER_HANDLE handle, u32 type);
// Stores the context and returns the handle; NULL for a bad handle.
HWA_ADAPTER_HANDLE HwaSetAdapterUserContext(HWA_ADAPTER_HANDLE handle, void* context);
void* HwaGetAdapterUserContext(HWA_ADAPTER_HANDLE handle);
// NULL for a bad handle; the entry is NULL also for an empty pool or an index beyond it.
HWA_TX_BUFFER_POOL* HwaGetTransmitBufferPool(HWA_ADAPTER_HANDLE handle);
HWA_TX_BUFFER* HwaGetTransmitBufferEntry(HWA_ADAPTER_HANDLE handle, u32 index);
// Stores the flag and returns the handle; a handle that is not open stores nothing and gives NULL.
HWA_ADAPTER_HANDLE HwaSetPreservePacketBufferAllocation(HWA_ADAPTER_HANDLE handle, BOOLEAN preserve);
// HwaIsDeviceSupported (location) belongs to this group; it is declared with the family-module
// registry (hwamodule.h).
