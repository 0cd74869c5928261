// The 10-gigabit adapter module's statistics, packet-FIFO and internal-buffer access, and the small
// capability answers of the adapter table.
#pragma once
#include "device_i.h"

// The 200 counters as bytes.
#define HWA_TUNDRO_STATISTICS_BYTES 1600u
// Entries of internal memory 1 of the indirect window, and the entry divisor.
#define HWA_TUNDRO_PB_MEMORY1_ENTRIES 540u
#define HWA_TUNDRO_PB_MEMORY1_DIVISOR 4u

HWA_STATUS _HwaTundroGetAdapterStatistics(HWA_ADAPTER_HANDLE handle, void* buffer, u32 length);
HWA_STATUS _HwaTundroT101GetAdapterStatistics(HWA_ADAPTER_HANDLE handle, void* buffer, u32 length);
HWA_STATUS _HwaTundroClearAdapterStatistics(HWA_ADAPTER_HANDLE handle);
u32 _HwaTundroGetFifoSize(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaTundroReadFifo32(HWA_ADAPTER_HANDLE handle, u32 dwordIndex, u32* value);
HWA_STATUS _HwaTundroWriteFifo32(HWA_ADAPTER_HANDLE handle, u32 dwordIndex, u32 value);
HWA_STATUS _HwaTundroT101ReadFifo32(HWA_ADAPTER_HANDLE handle, u32 dwordIndex, u32* value);
HWA_STATUS _HwaTundroT101WriteFifo32(HWA_ADAPTER_HANDLE handle, u32 dwordIndex, u32 value);
// Kind 0: the receive FIFO; 3 and 4: not implemented; any other: the transmit FIFO (dwords).
HWA_STATUS _HwaTundroGetFifoBoundaries(HWA_ADAPTER_HANDLE handle, u32 kind, u32* first, u32* end);
u32 _HwaTundroGetPacketBufferSize(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaTundroGetPacketBufferPartition(HWA_ADAPTER_HANDLE handle, u32 secondRegion, u32* first,
                                              u32* end);
HWA_STATUS _HwaTundroReadPacketBuffer32(HWA_ADAPTER_HANDLE handle, u32 dwordIndex, u32* value);
HWA_STATUS _HwaTundroT101ReadPacketBuffer32(HWA_ADAPTER_HANDLE handle, u32 dwordIndex, u32* value);
// The largest packet (stored in the adapter) as the status word.
HWA_STATUS _HwaTundroUpdateMaxPacketSize(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaTundroUpdateOffloadCapabilities(HWA_ADAPTER_HANDLE handle);
u32 _HwaTundroGetMsixVectorMask(HWA_ADAPTER_HANDLE handle);
u32 _HwaTundroGetReceiveAddressCount(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaTundroSetTransmitOffloadContext(HWA_ADAPTER_HANDLE handle, HWA_TX_OFFLOAD_CONTEXT* context);

// The chip identification the fuse register pair decodes into (the FamilyOperation3 slot, whose wrapper
// clears the record's 40 bytes before the call). Every field is the bit-reversal of its range of the raw
// value; what the fields stand for is the hardware's.
struct HWA_TUNDRO_CHIP_ID {
    u8 valid; // field B lies between 6 and 12
    u64 raw;  // high fuse register << 32 | low fuse register
    u8 id_field_a;
    u8 id_field_b;
    u8 id_field_c;
    u16 id_field_d;
    u32 id_field_e;
    u8 id_field_f; // t101 only
    u8 id_field_g;
    u8 id_field_g_flag;
    u8 id_field_h;
    u8 id_field_h_flag;
    u8 id_field_i;
};
static_assert(sizeof(HWA_TUNDRO_CHIP_ID) == 40, "the record is the 40 bytes the device layer clears");

// The fuse registers: the t101's pair and the later generations' pair (low, high).
#define HWA_TUNDRO_FUSE_LOW_T101 0x16004u
#define HWA_TUNDRO_FUSE_HIGH_T101 0x16008u
#define HWA_TUNDRO_FUSE_LOW 0x1603Cu
#define HWA_TUNDRO_FUSE_HIGH 0x16040u

// Decodes the fuse pair into a HWA_TUNDRO_CHIP_ID: 0 when field B is 6 to 12; 0xC86A0003 for an empty
// pair (record untouched) or one that does not decode (fields filled, valid 0).
HWA_STATUS _HwaTundroGetChipIdentification(HWA_ADAPTER_HANDLE handle, void* record);
HWA_STATUS _HwaTundroT101GetChipIdentification(HWA_ADAPTER_HANDLE handle, void* record);

// The traffic-class arbiter of the DCB tests: on, eight packet buffers with one queue range per class;
// off, one buffer and queue 0. Reports 8 classes; the result of the last queue selection.
HWA_STATUS _HwaTundroSetDceArbiterMode(HWA_ADAPTER_HANDLE handle, BOOLEAN on, u32* trafficClasses);
HWA_STATUS _HwaTundroT101SetDceArbiterMode(HWA_ADAPTER_HANDLE handle, BOOLEAN on, u32* trafficClasses);
