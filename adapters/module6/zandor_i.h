// The switch-host family's library glue (module 6): the family record, opening and releasing an
// adapter, the operation-table fill, register access, link, loopback, offloads, the PEP number and the
// SPI flash.
#pragma once
#include "device_i.h"
#include "shared/zandor_type.h"

// Queue records of a transmit/receive initialisation (allocated, set up and released in zandor_queue.cpp;
// the packet path in zandor_txrx.cpp). Ring memory is DMA memory: it is reached only through the
// platform's copy functions, never dereferenced.
struct HWA_ZANDOR_TX_CONTROL {
    u64 RingPhysical;
    void* Ring;     // DescriptorCount descriptors of 16 bytes; NULL = not allocated
    void* RingCopy; // host memory of the ring's size
    u32 DescriptorCount;
    u32 NextToClean;
    u32 NextToUse;
    u32 FreeCount;
    u32 HeadRegister;
    u32 TailRegister;
    u32* BufferMap; // per descriptor: the pooled transmit buffer it carries, HWA_TX_BUFFER_NONE = none
    u64 HeadWriteBackPhysical;
    void* HeadWriteBack; // 4 bytes
};
struct HWA_ZANDOR_RX_CONTROL {
    u64 RingPhysical;
    void* Ring;     // DescriptorCount descriptors of 32 bytes; NULL = not allocated
    void* RingCopy; // per slot: the last write-back taken from it
    u32 DescriptorCount;
    u32 NextToClean;
    u32 ResourceCount;
    u64* BufferPhysical;
    void** Buffer;
    u32 BufferCount;
    u32 HeadRegister;
    u32 TailRegister;
    u32 DescriptorType;
};

struct HWA_ZANDOR_ADAPTER_INTERFACE {
    zandor_hw Hw; // first member
    u64 FlashOwnershipWord;
    u32 TxQueueCount;
    u32 RxQueueCount;
    u32 CurrentTxQueue;
    u32 CurrentRxQueue;
    HWA_ZANDOR_TX_CONTROL* TxQueues;
    HWA_ZANDOR_RX_CONTROL* RxQueues;
    zandor_hw_stats HwStats;
    u8 Bar4Enabled;
    u8 PepNumber;      // 0xFF: not read
    u32 NvmWriteDepth; // NVM writes under way in this call: the outermost brings back what a cut left
    // Erased sectors a staged write left behind (read back as erased), known for the rest of the call.
    u32 StageRoomAt;
    u32 StageRoomSectors;
};

#define HWA_ZANDOR_QUEUE_COUNT 128u
#define HWA_ZANDOR_PEP_UNKNOWN 0xFFu
#define HWA_ZANDOR_MAX_PACKET_SIZE 0x3C00u
#define HWA_ZANDOR_OFFLOAD_CAPABILITIES 0x010020DDu
#define HWA_ZANDOR_OFFLOAD_TSO 0x2000u
#define HWA_ZANDOR_OFFLOAD_RSS 0x1000000u
#define HWA_ZANDOR_OFFLOAD_RSC 0x20000u
#define HWA_ZANDOR_LOOPBACK_NONE 0u
#define HWA_ZANDOR_LOOPBACK_SWITCH 6u
// The flash busy poll after an erase or a program: status reads this many times at most, this far apart.
#define HWA_ZANDOR_FLASH_BUSY_READS 100001u
#define HWA_ZANDOR_FLASH_BUSY_POLL_MS 10u

HWA_ZANDOR_ADAPTER_INTERFACE* _HwaZandorGetInterface(HWA_ADAPTER_STRUCTURE* adapter);
// The family record of a handle in the handle table; NULL for anything else.
HWA_ZANDOR_ADAPTER_INTERFACE* _HwaZandorInterfaceOf(HWA_ADAPTER_HANDLE handle);

// ---- module (zandor_i.cpp)
// ---------------------------------------------------------------------------------
BOOLEAN _HwaZandorIsDeviceSupported(PCI_DEVICE* header);
u32 _HwaZandorGetMacTypeFromPci(PCI_DEVICE* header);
HWA_STATUS _HwaZandorInitializeAdapter(HWA_DEVICE_LOCATION location, HWA_DEVICE* device,
                                       HWA_ADAPTER_HANDLE* handle, u32 initFlags);
void _HwaZandorInitializeFunctionTable(HWA_ADAPTER_HANDLE handle, u32 initFlags);
HWA_STATUS _HwaZandorReleaseAdapter(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaZandorStartAdapter(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaZandorStopAdapter(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaZandorResetAdapter(HWA_ADAPTER_HANDLE handle);
u32 _HwaZandorGetModuleNumber(HWA_ADAPTER_HANDLE handle);
u32 _HwaZandorGetMsixTableSize(HWA_ADAPTER_HANDLE handle);
void* _HwaZandorGetRegisterSetAddress(HWA_ADAPTER_HANDLE handle, u64* physicalAddress);
BOOLEAN _HwaZandorSetMacType(HWA_ADAPTER_STRUCTURE* adapter);
u32 _HwaZandorGetMacTypeFromSharedCode(zandor_hw* hw);
void _HwaZandorMapBar(HWA_ADAPTER_STRUCTURE* adapter, HWA_DEVICE* device, u32 index, u32 length, void** virt,
                      u64* phys);
void _HwaZandorMapMsixBar(HWA_ADAPTER_STRUCTURE* adapter, HWA_DEVICE* device);

// ---- registers, link, loopback, offloads, PEP number (zandor_link.cpp)
// -----------------------------------------
HWA_STATUS _HwaZandorReadMacRegister32(HWA_ADAPTER_HANDLE handle, u32 index, u32* value);
HWA_STATUS _HwaZandorWriteMacRegister32(HWA_ADAPTER_HANDLE handle, u32 index, u32 value);
BOOLEAN _HwaZandorIsBar4Enabled(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaZandorResetPhy(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaZandorGetPhyId(HWA_ADAPTER_HANDLE handle, u32* phyId);
HWA_STATUS _HwaZandorSetInterrupts(HWA_ADAPTER_HANDLE handle, BOOLEAN enable);
HWA_STATUS _HwaZandorSetPromiscuousMode(HWA_ADAPTER_HANDLE handle, u32 mode);
HWA_STATUS _HwaZandorResetLink(HWA_ADAPTER_HANDLE handle, HWA_LINK_SETTINGS* settings, HWA_LINK_STATE* state);
HWA_STATUS _HwaZandorGetLinkState(HWA_ADAPTER_HANDLE handle, HWA_LINK_STATE* state);
HWA_STATUS _HwaZandorGetLinkSettings(HWA_ADAPTER_HANDLE handle, HWA_LINK_SETTINGS* settings);
BOOLEAN _HwaZandorHasLinkStatusChanged(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaZandorGetLinkCapabilities(HWA_ADAPTER_HANDLE handle, u32* capabilities);
u32 _HwaZandorGetLinkMode(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaZandorSetLinkMode(HWA_ADAPTER_HANDLE handle, u32 mode);
HWA_STATUS _HwaZandorGetSupportedLinkMode(HWA_ADAPTER_HANDLE handle, u32* modes, u32* count);
u32 _HwaZandorGetMediaType(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaZandorGetAdapterStatistics(HWA_ADAPTER_HANDLE handle, void* buffer, u32 length);
HWA_STATUS _HwaZandorClearAdapterStatistics(HWA_ADAPTER_HANDLE handle);
u32 _HwaZandorGetMsixVectorMask(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaZandorGetCachedPepNumber(HWA_ADAPTER_HANDLE handle, u8* pepNumber);
HWA_STATUS _HwaZandorGetPepNumber(HWA_ADAPTER_HANDLE handle, u8* pepNumber);
HWA_STATUS _HwaZandorUpdateOffloadCapabilities(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaZandorSetOffloadMode(HWA_ADAPTER_HANDLE handle, u32 mode);
HWA_STATUS _HwaZandorIsRscOffloadCapable(HWA_ADAPTER_HANDLE handle, u32* capable);
HWA_STATUS _HwaZandorSetTransmitOffloadContext(HWA_ADAPTER_HANDLE handle, HWA_TX_OFFLOAD_CONTEXT* context);
HWA_STATUS _HwaZandorGetRssHwSpecs(HWA_ADAPTER_HANDLE handle, u32* queueCount, u32* tableSize);
u32 _HwaZandorGetRssRedirectionTableEntry(HWA_ADAPTER_HANDLE handle, u32 index);
BOOLEAN _HwaZandorIsVlanFilterEnabled(HWA_ADAPTER_HANDLE handle, u32 vlanId);
HWA_STATUS _HwaZandorEnableVlanFiltering(HWA_ADAPTER_HANDLE handle, BOOLEAN enable);
HWA_STATUS _HwaZandorSetupChecksumOffloadInDesc(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaZandorInitTsoMss(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaZandorGetLoopbackMode(HWA_ADAPTER_HANDLE handle, u32* mode);
HWA_STATUS _HwaZandorSetLoopbackMode(HWA_ADAPTER_HANDLE handle, HWA_LINK_SETTINGS* settings);
void _HwaZandorGetDefaultLinkSettings(HWA_ADAPTER_HANDLE handle, HWA_LINK_SETTINGS* settings);
HWA_STATUS _HwaZandorConfigureRss(HWA_ADAPTER_HANDLE handle, BOOLEAN on);
HWA_STATUS _HwaZandorPrepareTransmitOffload(HWA_ADAPTER_HANDLE handle, u8* descriptor);
HWA_STATUS _HwaZandorReadVpd(HWA_DEVICE_LOCATION* location, u32 capability, u32 address, u32 count,
                             u8* buffer);
HWA_STATUS _HwaZandorFindPepInVpd(HWA_DEVICE_LOCATION* location, u32 capability, u8* pepNumber);

// ---- SPI flash (zandor_flash.cpp)
// ------------------------------------------------------------------------------
HWA_STATUS _HwaZandorGetFlashSize(HWA_ADAPTER_HANDLE handle, u32* size);
HWA_STATUS _HwaZandorGetFlashId(HWA_ADAPTER_HANDLE handle, u16* id);
HWA_STATUS _HwaZandorGetFlashInfoStructure(HWA_ADAPTER_HANDLE handle, HWA_FLASH_INFO* info);
HWA_STATUS _HwaZandorReadFlash32(HWA_ADAPTER_HANDLE handle, u32 offset, u32* value);
HWA_STATUS _HwaZandorReadFlash16(HWA_ADAPTER_HANDLE handle, u32 offset, u16* value);
HWA_STATUS _HwaZandorReadFlash8(HWA_ADAPTER_HANDLE handle, u32 offset, u8* value);
HWA_STATUS _HwaZandorReadFlashImage(HWA_ADAPTER_HANDLE handle, void* buffer, u32* length,
                                    HWA_PROGRESS_CALLBACK progress);
HWA_STATUS _HwaZandorFlashWriteEnable(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaZandorFlashWriteDisable(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaZandorWriteFlash32(HWA_ADAPTER_HANDLE handle, u32 offset, u32 value);
HWA_STATUS _HwaZandorWriteFlash16(HWA_ADAPTER_HANDLE handle, u32 offset, u16 value);
HWA_STATUS _HwaZandorWriteFlash8(HWA_ADAPTER_HANDLE handle, u32 offset, u8 value);
HWA_STATUS _HwaZandorAcquireFlashOwnership(HWA_ADAPTER_HANDLE handle, BOOLEAN write);
HWA_STATUS _HwaZandorReleaseFlashOwnership(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaZandorWriteStatusRegister(HWA_ADAPTER_HANDLE handle, BOOLEAN unprotect);
HWA_STATUS _HwaZandorSetSpiControlRegister(HWA_ADAPTER_HANDLE handle, u32 value);
// SPI_CONTROL's data-length field for a data phase of `bytes` (1 to 4).
u32 _HwaZandorSpiDataLength(u32 bytes);
// SPI_CONTROL's present bits under `keep` (the enable bit, or the clock setting and the enable bit).
u32 _HwaZandorSpiControlBits(HWA_ADAPTER_HANDLE handle, u32 keep);
// A DataFlash part (manufacturer 0x1F): status read 0xD7, page buffer, 4 KB blocks.
BOOLEAN _HwaZandorIsDataFlash(const HWA_FLASH_INFO* flash);
HWA_STATUS _HwaZandorEnableSpi(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaZandorDisableSpi(HWA_ADAPTER_HANDLE handle);
u32 _HwaZandorIsFlashBusy(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaZandorGetFlashInformation(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaZandorReadFlash(HWA_ADAPTER_HANDLE handle, u32 offset, u32* value, u32 width);
HWA_STATUS _HwaZandorWriteFlash(HWA_ADAPTER_HANDLE handle, u32 offset, u32 value, u32 width);
HWA_STATUS _HwaZandorReadFlashData(HWA_ADAPTER_HANDLE handle, u32 offset, u8* buffer, u32* length,
                                   HWA_PROGRESS_CALLBACK progress);
// The bulk read's transaction with the flash already held by the caller (no bounds or ownership of its
// own); `flashSize` scales the progress reports.
HWA_STATUS _HwaZandorReadFlashHeld(HWA_ADAPTER_HANDLE handle, u32 offset, u8* buffer, u32 length,
                                   HWA_PROGRESS_CALLBACK progress, u32 flashSize);
// Reads back `length` bytes from `offset` with the flash held and compares them with `expected` (NULL:
// erased, every byte 0xFF). A difference logs where, under `name`, and is 0xC86A2051.
HWA_STATUS _HwaZandorVerifyFlashHeld(HWA_ADAPTER_HANDLE handle, u32 offset, const u8* expected, u32 length,
                                     const char* name);
