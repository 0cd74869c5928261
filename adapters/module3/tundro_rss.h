// The 10-gigabit adapter module's receive hashing (key, redirection table, on and off), the Vaxt2, Vaxt3
// and Ploe tag headers, interrupt throttling, station addresses of receive-address entries, the physical
// function's side of the mailbox to its virtual functions, the number of virtual functions, wake-up
// filters and the tunnel UDP port.
#pragma once
#include "device_i.h"
#include "tundro_offload.h" // the offload bits of hashing and the three tag headers

// The redirection table's size the hashing capacities report.
#define HWA_TUNDRO_RSS_TABLE_ENTRIES 128u
// Hashing queues without pools.
#define HWA_TUNDRO_RSS_QUEUES 16u

// ---- receive hashing

// On: fills the redirection table, waits 100 ms, switches the hash fields on, writes the key and marks
// hashing in the receive checksum control. Off: clears both. 0.
HWA_STATUS _HwaTundroConfigureRssHashing(HWA_ADAPTER_HANDLE handle, BOOLEAN enable);
// Entry n of the table gets queue n mod Q (Q from the hashing capacities; a Q of 0 puts every entry on
// queue 0). 128 entries up to the t104, 512 from the t105 on. 0.
HWA_STATUS _HwaTundroFillRssRedirectionTable(HWA_ADAPTER_HANDLE handle);
// The hashing queues and the table size: no hashing (queues 0) on the t101; with pools enabled, the
// pool's 2 or 4 queues, and for another non-zero pool size queues 0, table 128 and 1; else 16 queues.
HWA_STATUS _HwaTundroGetRssHwSpecs(HWA_ADAPTER_HANDLE handle, u32* queues, u32* tableEntries);
// The queue of one of the first 128 entries.
u32 _HwaTundroGetRssRedirectionTableEntry(HWA_ADAPTER_HANDLE handle, u32 index);

// ---- tag headers

// All three tag types off; when enabling, the first of Vaxt2, Vaxt3 and Ploe in the offload set is
// switched on with a tag length picked with the standard library's pseudo-random generator. 0.
HWA_STATUS _HwaTundroConfigureTagHeaders(HWA_ADAPTER_HANDLE handle, u32 offloads, BOOLEAN enable);
// The register pair of a tag type and where its fields sit; another type answers 0 for the pair.
HWA_STATUS _HwaTundroGetVaxtTagSettings(HWA_ADAPTER_HANDLE handle, u32 tagType, u32* first, u32* second,
                                        u32* lengthShift, u32* flagAShift, u32* flagBShift);
// Tag parsing on or off (both enable bits); nothing is written when both already are as asked.
HWA_STATUS _HwaTundroSetVaxtTagMode(HWA_ADAPTER_HANDLE handle, BOOLEAN enable);
// The Ploe register pair, each register written only when it changes.
HWA_STATUS _HwaTundroSetVaxtTagSettings(HWA_ADAPTER_HANDLE handle, u32 first, u32 second);

// ---- small operations

// The throttle interval of an interrupt vector (below 64); 1 for another vector.
HWA_STATUS _HwaTundroSetInterruptThrottling(HWA_ADAPTER_HANDLE handle, u32 vector, u32 interval);
// The station address of a receive-address entry, in pool 0 and valid; 1 beyond the entries.
HWA_STATUS _HwaTundroSetAdapterMacAddress(HWA_ADAPTER_HANDLE handle, u32 entry, u8* address);
// TRUE when a valid receive-address entry whose pool serves `queue` holds the address.
BOOLEAN _HwaTundroIsReceiveAddressSet(HWA_ADAPTER_HANDLE handle, u8* address, u32 queue);
// The message record of SendMailboxMessage and ReceiveMailboxMessage (a PF's and a VF's): u16 VF number
// (ignored by a VF), u16 size in dwords, then the dwords, at any alignment.
struct HWA_TUNDRO_MAILBOX_HEAD {
    u16 function;
    u16 size;
};
// The record's head, and its first dwords (at most the mailbox's 16) copied into `dwords`.
HWA_TUNDRO_MAILBOX_HEAD _HwaTundroTakeMailboxRecord(const void* message, u32* dwords);
// The first `size` dwords (at most 16) of `dwords` copied into the record behind its head.
void _HwaTundroFillMailboxRecord(void* message, u16 size, const u32* dwords);

// The PF's end of the mailbox. The record: u16 VF number, u16 size in dwords, then the dwords. Sending
// writes the message into the VF's buffer; receiving waits up to 5 s for the VF's message and reads it.
// 0xC86A0004 when the mailbox fails or no message came; 1 for a VF number of 64 or more (nothing is
// touched).
HWA_STATUS _HwaTundroSendMailboxMessage(HWA_ADAPTER_HANDLE handle, void* message);
HWA_STATUS _HwaTundroReceiveMailboxMessage(HWA_ADAPTER_HANDLE handle, void* message);
// The TotalVFs field of the SR-IOV capability from the t102 on; 0 on the t101.
u32 _HwaTundroGetNumOfSupportedVfs(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaTundroSetWakeUpFilters(HWA_ADAPTER_HANDLE handle, u32 filters);
HWA_STATUS _HwaTundroClearWakeUpStatus(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaTundroGetWakeUpStatus(HWA_ADAPTER_HANDLE handle, u32* status);
HWA_STATUS _HwaTundroConfigureVxlanUdpPortHandle(HWA_ADAPTER_HANDLE handle, u16 port);
