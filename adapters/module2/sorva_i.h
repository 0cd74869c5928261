// The library glue of the first 10-gigabit family (Sorva): the family record, initialisation and release,
// the operation-table fill and the family's operations. The register-level work is the Plenk shared code
// (shared/plenk_hw.h, shared/plenk_ee.h), which the glue calls directly.
#pragma once
#include "device_i.h"
#include "hwadevice.h"
#include "hwatypes.h"
#include "shared/plenk_hw.h"

// ---- the family record ---------------------------------------------------------------------------------

// One descriptor ring and its buffers (transmit or receive).
struct HWA_SORVA_RING {
    u64 ring_phys;      // physical address of the descriptor ring
    void* ring;         // virtual address of the ring; NULL while not allocated
    u32 count;          // descriptors in the ring, a multiple of 8
    u32 next_to_check;  // receive: next descriptor to examine
    u32 next_to_use;    // transmit: the software tail; receive: completed descriptors last counted
    u32 free_count;     // transmit: free descriptors found by the last transmit
    u64* buffer_phys;   // physical address of each buffer
    void** buffer_virt; // virtual address of each buffer
    u32 buffer_count;   // buffers in the arrays (equal to count)
};
static_assert(sizeof(HWA_SORVA_RING) == 56, "the ring record callers copy is 56 bytes");

#define HWA_SORVA_STATS_WORDS 60u
#define HWA_SORVA_STATS_TOTALS 42u
// Entries of stats_words (the 480-byte statistics record) read by the family's diagnostics: good packets
// received, CRC errors, missed packets, and the low halves of the received and transmitted octet pairs
// (the high half follows each).
#define HWA_SORVA_WORD_RX_GOOD_PACKETS 2u
#define HWA_SORVA_WORD_CRC_ERRORS 22u
#define HWA_SORVA_WORD_MISSED_PACKETS 25u
#define HWA_SORVA_WORD_RX_OCTETS 4u
#define HWA_SORVA_WORD_TX_OCTETS 30u
// The entry of stats_totals that holds the adapter's total of transmitted packets.
#define HWA_SORVA_TOTAL_TX_PACKETS 17u

struct HWA_SORVA_ADAPTER_INTERFACE {
    plenk_hw hw;
    HWA_SORVA_RING tx_ring;
    HWA_SORVA_RING rx_ring;
    u64 stats_words[HWA_SORVA_STATS_WORDS];   // one accumulator per statistics register
    u64 stats_totals[HWA_SORVA_STATS_TOTALS]; // 64-bit totals, register pairs combined
};

// ---- sizes, descriptors ------------------------------------------------------------------------------

#define HWA_SORVA_FLASH_PROBE_BYTES 0x5556u // the identification writes at offset 0x5555
#define HWA_SORVA_FIFO_BYTES 0x48000u
#define HWA_SORVA_MAX_BUFFER_BYTES 0x4000u
#define HWA_SORVA_DEFAULT_DESCRIPTORS 64u
#define HWA_SORVA_DESCRIPTOR_BYTES 16u
#define HWA_SORVA_RING_ALIGNMENT 4096u

// Transmit command word: bits 15:0 length, bits 23:20 descriptor type, bit 24 on request, bit 27 always.
#define HWA_SORVA_TXD_LENGTH_MASK 0x0000FFFFu
#define HWA_SORVA_TXD_TYPE_MASK 0x00F00000u
#define HWA_SORVA_TXD_DATA 0x08100000u
#define HWA_SORVA_TXD_REQUEST 0x01000000u
#define HWA_SORVA_TXD_LOADED 0x09100000u
// Status words: bit 0 done; receive bit 1 reported to the caller.
#define HWA_SORVA_DESC_DONE 0x00000001u
#define HWA_SORVA_RXD_FLAG 0x00000002u

// A descriptor as it sits in the ring (both directions).
struct HWA_SORVA_DESCRIPTOR {
    u64 buffer;
    u32 command; // transmit: command and length; receive: length in bits 15:0
    u32 status;
};
static_assert(sizeof(HWA_SORVA_DESCRIPTOR) == HWA_SORVA_DESCRIPTOR_BYTES, "descriptors are 16 bytes");

// ---- access to the record --------------------------------------------------------------------------------

HWA_SORVA_ADAPTER_INTERFACE* _HwaSorvaGetInterface(HWA_ADAPTER_STRUCTURE* adapter);
// The adapter object of a valid handle with its family record; NULL otherwise.
HWA_ADAPTER_STRUCTURE* _HwaSorvaAdapterOf(HWA_ADAPTER_HANDLE handle);
// HWA_CANNOT_ACCESS_REGISTERS when the device no longer answers (PLENK_STATUS reads all ones).
HWA_STATUS _HwaSorvaDeviceAnswers(HWA_ADAPTER_HANDLE handle);

// ---- module entries -------------------------------------------------------------------------------------

BOOLEAN _HwaSorvaIsDeviceSupported(PCI_DEVICE* header);
HWA_STATUS _HwaSorvaInitializeAdapter(HWA_DEVICE_LOCATION location, HWA_DEVICE* device,
                                      HWA_ADAPTER_HANDLE* handle, u32 initFlags);
void _HwaSorvaInitializeFunctionTable(HWA_ADAPTER_HANDLE handle, u32 flags);
void _HwaSorvaSetMacType(HWA_ADAPTER_STRUCTURE* adapter);
HWA_STATUS _HwaSorvaMapRegisters(HWA_ADAPTER_STRUCTURE* adapter, HWA_DEVICE* device);
void _HwaSorvaGetFlashPhysicalAddress(HWA_ADAPTER_STRUCTURE* adapter, HWA_DEVICE* device);
HWA_STATUS _HwaSorvaMapFlash(HWA_ADAPTER_STRUCTURE* adapter);
void _HwaSorvaSetDefaultLinkSettings(HWA_LINK_SETTINGS* settings);
BOOLEAN _HwaSorvaInitializeHardwareOnce(HWA_ADAPTER_STRUCTURE* adapter);
void _HwaSorvaCopyFlowControlSetting(HWA_ADAPTER_STRUCTURE* adapter);
void _HwaSorvaFillLinkSettings(HWA_ADAPTER_STRUCTURE* adapter, HWA_LINK_SETTINGS* settings);
u32 _HwaSorvaGetLoopbackState(HWA_ADAPTER_STRUCTURE* adapter);

// ---- adapter, registers, PHY, link, interrupts, flash, FIFO --------------------------------------------

HWA_STATUS _HwaSorvaReleaseAdapter(HWA_ADAPTER_HANDLE handle);
HWA_STATUS HwaSorvaStartAdapter(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaSorvaStopAdapter(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaSorvaResetAdapter(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaSorvaSetCsrAccessMethod(HWA_ADAPTER_HANDLE handle, u32 method, u32 second);
HWA_STATUS _HwaSorvaSetAdapterLed(HWA_ADAPTER_HANDLE handle, BOOLEAN on);
void* _HwaSorvaGetRegisterSetAddress(HWA_ADAPTER_HANDLE handle, u64* physicalAddress);
u64 _HwaSorvaGetIoBaseAddress(HWA_ADAPTER_HANDLE handle);
u32 _HwaSorvaGetPhyAddress(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaSorvaGetPhyId(HWA_ADAPTER_HANDLE handle, u32* phyId);
HWA_STATUS _HwaSorvaReadPhyRegister16(HWA_ADAPTER_HANDLE handle, u32 reg, u16* value);
HWA_STATUS _HwaSorvaWritePhyRegister16(HWA_ADAPTER_HANDLE handle, u32 reg, u16 value);
HWA_STATUS _HwaSorvaSetPhyDevice(HWA_ADAPTER_HANDLE handle, u32 device);
HWA_STATUS HwaSorvaResetLink(HWA_ADAPTER_HANDLE handle, HWA_LINK_SETTINGS* settings, HWA_LINK_STATE* state);
HWA_STATUS HwaSorvaGetLinkState(HWA_ADAPTER_HANDLE handle, HWA_LINK_STATE* state);
HWA_STATUS HwaSorvaGetLinkSettings(HWA_ADAPTER_HANDLE handle, HWA_LINK_SETTINGS* settings);
HWA_STATUS _HwaSorvaGetFlowControlPauseTime(HWA_ADAPTER_HANDLE handle, u32* pauseTime);
HWA_STATUS _HwaSorvaSetFlowControlPauseTime(HWA_ADAPTER_HANDLE handle, u16 pauseTime);
HWA_STATUS _HwaSorvaGetLinkCapabilities(HWA_ADAPTER_HANDLE handle, u32* capabilities);
BOOLEAN _HwaSorvaHasLinkStatusChanged(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaSorvaSetInterrupts(HWA_ADAPTER_HANDLE handle, BOOLEAN enable);
HWA_STATUS _HwaSorvaGetFlashAddress(HWA_ADAPTER_HANDLE handle, void** window, u64* physicalAddress);
HWA_STATUS _HwaSorvaFlashWriteEnable(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaSorvaFlashWriteDisable(HWA_ADAPTER_HANDLE handle);
u32 _HwaSorvaGetMediaType(HWA_ADAPTER_HANDLE handle);
u32 _HwaSorvaGetFifoSize(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaSorvaReadFifo32(HWA_ADAPTER_HANDLE handle, u32 dwordIndex, u32* value);
HWA_STATUS _HwaSorvaGetFifoBoundaries(HWA_ADAPTER_HANDLE handle, u32 selector, u32* start, u32* end);
u32 _HwaSorvaGetModuleNumber(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaSorvaSetStoreBadPacket(HWA_ADAPTER_HANDLE handle, BOOLEAN store);

// ---- EEPROM (sorva_eeprom.cpp) ---------------------------------------------------------------------------

HWA_STATUS _HwaSorvaReadAdapterMacAddress(HWA_ADAPTER_HANDLE handle, u8* macAddress);
HWA_STATUS _HwaSorvaGetEepromSize(HWA_ADAPTER_HANDLE handle, u32* sizeInWords);
HWA_STATUS _HwaSorvaReadEeprom16(HWA_ADAPTER_HANDLE handle, u32 word, u16* value);
HWA_STATUS _HwaSorvaWriteEeprom16(HWA_ADAPTER_HANDLE handle, u32 word, u16 value);
HWA_STATUS _HwaSorvaUpdateEepromChecksum(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaSorvaCalculateEepromChecksum(HWA_ADAPTER_HANDLE handle, u16* checksum);
HWA_STATUS _HwaSorvaWriteEepromImage(HWA_ADAPTER_HANDLE handle, u16* image, u32 words, BOOLEAN takeAddresses,
                                     u16* previous);

// ---- transmit and receive (sorva_txrx.cpp) ---------------------------------------------------------------

HWA_STATUS _HwaSorvaAllocateTransmitResources(HWA_ADAPTER_HANDLE handle, u32 count, u32 option);
HWA_STATUS _HwaSorvaAllocateReceiveResources(HWA_ADAPTER_HANDLE handle, u32 count, u32 option);
HWA_STATUS _HwaSorvaFreeTransmitResources(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaSorvaFreeReceiveResources(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaSorvaSetTransmitUnit(HWA_ADAPTER_HANDLE handle, BOOLEAN enable);
HWA_STATUS _HwaSorvaSetReceiveUnit(HWA_ADAPTER_HANDLE handle, BOOLEAN enable);
void _HwaSorvaSetupRings(HWA_ADAPTER_STRUCTURE* adapter);
void _HwaSorvaSetupReceiveRing(HWA_ADAPTER_STRUCTURE* adapter);
void _HwaSorvaSetupTransmitRing(HWA_ADAPTER_STRUCTURE* adapter);
void _HwaSorvaSetupTxRxControl(HWA_ADAPTER_STRUCTURE* adapter);
void _HwaSorvaReturnReceiveDescriptor(HWA_ADAPTER_STRUCTURE* adapter);
HWA_STATUS _HwaSorvaTransmitDataOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, void* data, u32 length,
                                        void* flags);
HWA_STATUS _HwaSorvaTransmitDataOnQueueAndConfirm(HWA_ADAPTER_HANDLE handle, u32 queue, void* data,
                                                  u32 length, u32 polls, void* flags);
HWA_STATUS _HwaSorvaTransmitDescriptorOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, void* descriptor);
HWA_STATUS _HwaSorvaTransmitDataAndDescriptorOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, void* data,
                                                     u32 length, void* flags, void* descriptor);
HWA_STATUS _HwaSorvaReceiveDataOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, void* buffer, u32* length,
                                       u32* flag);
HWA_STATUS _HwaSorvaReceiveDataAndDescriptorOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, void* buffer,
                                                    u32* length, void* descriptor, u32* flag);
HWA_STATUS _HwaSorvaGetTransmitResourceCountOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, u32* count);
HWA_STATUS _HwaSorvaGetReceiveResourceCountOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, u32* count);
HWA_STATUS _HwaSorvaLoadPackets(HWA_ADAPTER_HANDLE handle, u32 queue, u8* source, u32 sourceLength,
                                u32 packetSize, u32* count);
HWA_STATUS _HwaSorvaTransmitPackets(HWA_ADAPTER_HANDLE handle, u32 queue, u64 source, u32 sourceLength,
                                    s32 packetSize, u32* count);
HWA_STATUS _HwaSorvaGetTxQueueResources(HWA_ADAPTER_HANDLE handle, void* buffer);
HWA_STATUS _HwaSorvaGetRxQueueResources(HWA_ADAPTER_HANDLE handle, void* buffer);
HWA_STATUS _HwaSorvaGetTransmitBufferSize(HWA_ADAPTER_HANDLE handle, u32* size);
HWA_STATUS _HwaSorvaGetReceiveBufferSize(HWA_ADAPTER_HANDLE handle, u32* size);
// Queue-less forms (queue 0), ring records and queue checks; none is installed in the operation table.
HWA_STATUS _HwaSorvaTransmitData(HWA_ADAPTER_HANDLE handle, void* data, u32 length, void* flags);
HWA_STATUS _HwaSorvaTransmitDataAndConfirm(HWA_ADAPTER_HANDLE handle, void* data, u32 length, u32 polls,
                                           void* flags);
HWA_STATUS _HwaSorvaReceiveData(HWA_ADAPTER_HANDLE handle, void* buffer, u32* length, u32* flag);
HWA_STATUS _HwaSorvaTransmitDataAndDescriptor(HWA_ADAPTER_HANDLE handle, void* data, u32 length, void* flags,
                                              void* descriptor);
HWA_STATUS _HwaSorvaTransmitDescriptor(HWA_ADAPTER_HANDLE handle, void* descriptor);
HWA_STATUS _HwaSorvaReceiveDataAndDescriptor(HWA_ADAPTER_HANDLE handle, void* buffer, u32* length,
                                             void* descriptor, u32* flag);
HWA_STATUS _HwaSorvaGetTransmitResourceCount(HWA_ADAPTER_HANDLE handle, u32* count);
HWA_STATUS _HwaSorvaGetReceiveResourceCount(HWA_ADAPTER_HANDLE handle, u32* count);
HWA_STATUS _HwaSorvaGetTransmitRing(HWA_ADAPTER_HANDLE handle, HWA_SORVA_RING** ring);
HWA_STATUS _HwaSorvaGetReceiveRing(HWA_ADAPTER_HANDLE handle, HWA_SORVA_RING** ring);
HWA_STATUS _HwaSorvaValidateTransmitQueue(HWA_ADAPTER_HANDLE handle, u32 queue);
HWA_STATUS _HwaSorvaValidateReceiveQueue(HWA_ADAPTER_HANDLE handle, u32 queue);

// ---- statistics (sorva_stats.cpp) -----------------------------------------------------------------------

HWA_STATUS _HwaSorvaGetAdapterStatistics(HWA_ADAPTER_HANDLE handle, void* buffer, u32 size);
HWA_STATUS _HwaSorvaClearAdapterStatistics(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaSorvaUpdateTotalPacketCounts(HWA_ADAPTER_HANDLE handle, BOOLEAN transmit, BOOLEAN receive);
u32 _HwaSorvaGetHwStatFailures(HWA_ADAPTER_HANDLE handle);
