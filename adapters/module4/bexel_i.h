// The iWARP family's glue (module 4, Bexel): the family-private record, the queue records, and the
// family's entries that the operation table, the registry and the family diagnostics call. Private to the
// module.
#pragma once
#include "bexel_mactypes.h"
#include "bexel_regs.h"
#include "device_i.h"
#include "hwadevice.h"
#include "hwatypes.h"

// ---- sizes and ids ----------------------------------------------------------------------------------------
#define HWA_BEXEL_EEPROM_WORDS 1024u
// Sizes SectionStart in the adapter record. The signature constants below come one to a section,
// so adding a section means raising this and adding its signature.
#define HWA_BEXEL_SECTIONS 5u
#define HWA_BEXEL_QUEUE_ENTRIES 32u // send and receive rings, control ring, event ring
#define HWA_BEXEL_WQE_BYTES 64u
// 32 entries of 64 bytes make 2048 bytes. The value follows the entry count, so code that
// allocates a ring should use this name instead of the number.
#define HWA_BEXEL_RING_BYTES (HWA_BEXEL_QUEUE_ENTRIES * HWA_BEXEL_WQE_BYTES)
#define HWA_BEXEL_CONTROL_CQ_ENTRIES 32u
// Sends and receives of the one NIC queue pair complete on the same queue, so it needs room for
// both rings: 32 + 32 = 64 entries, and 66 leaves two over.
#define HWA_BEXEL_NIC_CQ_ENTRIES 66u
#define HWA_BEXEL_CONTROL_CQE_BYTES 32u
// Half the size of a control CQE. In both formats the dword with the valid bit is the last one of
// the entry: byte 12 of 16 here, byte 28 of 32 there.
#define HWA_BEXEL_NIC_CQE_BYTES 16u
#define HWA_BEXEL_COMPLETION_QUEUES 2u // the control CQ and the NIC CQ
#define HWA_BEXEL_QUEUE_PAIRS 1u       // the NIC queue pair
#define HWA_BEXEL_EVENT_BYTES 8u
// The flag is bit 63 of the 8-byte event. The ull suffix is needed, because shifting a 32-bit 1 by
// 63 places is undefined.
#define HWA_BEXEL_EVENT_VALID (1ull << 63)
#define HWA_BEXEL_CQ_CONTEXT_BYTES 32u
#define HWA_BEXEL_CONTROL_CONTEXT_BYTES 16u
#define HWA_BEXEL_QP_CONTEXT_BYTES 24u
#define HWA_BEXEL_BUFFER_BYTES 4096u
// Half of HWA_BEXEL_BUFFER_BYTES, so a packet of the greatest size fits in one 4096-byte buffer.
#define HWA_BEXEL_MAX_PACKET 2048u
// Must not exceed the 32 slots of the receive ring. With 30 posted, two slots stay free after a
// start.
#define HWA_BEXEL_RX_POSTED_AT_START 30u
#define HWA_BEXEL_TX_BUFFERS 32u
// Twice the 32 slots of the send ring, so a send slot number below 32 is always a valid index into
// a table of this size.
#define HWA_BEXEL_TX_INDEX_ENTRIES 64u
// 19 counters of 8 bytes each give 152. This value and the counter count have to change together,
// or the static_assert after the record stops the build.
#define HWA_BEXEL_STATISTICS_BYTES 152u
#define HWA_BEXEL_STATISTICS_COUNTERS 19u
// Counters of the statistics record: received octets, the running totals of received and transmitted
// frames, transmitted octets.
#define HWA_BEXEL_STAT_RX_OCTETS 5u
// An index into HWA_BEXEL_STATISTICS::Counter and not a byte offset: counter 11 lies at bytes 88
// to 95.
#define HWA_BEXEL_STAT_RX_TOTAL 11u
#define HWA_BEXEL_STAT_TX_TOTAL 12u
#define HWA_BEXEL_STAT_TX_OCTETS 13u

// The NIC queue pair's id (and its completion queue's): 16 for port 0, 18 for port 1.
#define HWA_BEXEL_NIC_QP_ID(port) (16u + 2u * (u32)(port))

// Control WQE opcodes (dword 0 bits 0-5), as the control CQE echoes them.
#define HWA_BEXEL_OP_CREATE_QP 0x00u
#define HWA_BEXEL_OP_DESTROY_QP 0x02u
#define HWA_BEXEL_OP_CREATE_CQ 0x03u
#define HWA_BEXEL_OP_DESTROY_CQ 0x05u
#define HWA_BEXEL_OP_CREATE_EQ 0x16u
#define HWA_BEXEL_OP_DESTROY_EQ 0x18u

// Control CQE: dword at byte 28.
#define HWA_BEXEL_CQE_VALID 0x80000000u
// Bit 8 lies clear of the opcode in bits 0-5, so both can be tested on one read of the dword. For
// example, 0x80000116 has the valid bit, the done bit and opcode 0x16, a finished
// HWA_BEXEL_OP_CREATE_EQ.
#define HWA_BEXEL_CQE_DONE 0x100u
// Six bits hold opcodes up to 0x3F, and the largest one defined here is 0x18.
// HWA_BEXEL_OP_CREATE_QP is 0, so a zeroed entry masks to that opcode too; the valid bit has to be
// tested before the opcode means anything.
#define HWA_BEXEL_CQE_OPCODE_MASK 0x3Fu
// NIC CQE: dword at byte 12.
#define HWA_BEXEL_NIC_CQE_VALID 0x80000000u
// Tells the completions of sends from those of receives, which is needed because both arrive on
// the single NIC CQ.
#define HWA_BEXEL_NIC_CQE_SEND 0x01000000u
// Bits 16-23, non-zero on an error. The dword 0x80000040 is a valid entry with the send bit clear,
// no error and a length of 64.
#define HWA_BEXEL_NIC_CQE_ERROR_MASK 0x00FF0000u
#define HWA_BEXEL_NIC_CQE_LENGTH_MASK 0xFFFFu
// NIC send WQE dword 0: ask for a completion entry.
#define HWA_BEXEL_SEND_COMPLETION 0x80000000u
// Transmit flags word bit that asks for a completion.
#define HWA_BEXEL_TX_FLAG_CONFIRM 0x8u

// Section signatures (word Sk + 2).
#define HWA_BEXEL_SIGNATURE_1 0x5746u
#define HWA_BEXEL_SIGNATURE_2 0x5753u
#define HWA_BEXEL_SIGNATURE_3 0x414Du
#define HWA_BEXEL_SIGNATURE_4 0x4F52u
#define HWA_BEXEL_SIGNATURE_5 0x464Eu
// Words of section 2 (offsets from its start).
#define HWA_BEXEL_S2_SIGNATURE 2u
// Relative to the section's start, so the table has to be read before the address can be found. If
// section 2 starts at word 128, the address starts at word 128 + 5 = 133.
#define HWA_BEXEL_S2_MAC 5u
#define HWA_BEXEL_S2_PHY_TYPE 12u
#define HWA_BEXEL_S2_PHY_ADDRESS 56u
#define HWA_BEXEL_S2_CHECKSUM 63u

// Flash part of the family.
#define HWA_BEXEL_FLASH_ID 0x2020u
// 0x100000 / 0x10000 gives 16 sectors, so erasing the whole part covers sectors 0 to 15.
#define HWA_BEXEL_FLASH_SIZE 0x100000u
#define HWA_BEXEL_FLASH_SECTOR 0x10000u
#define HWA_BEXEL_FLASH_PART_NAME "Numonyx M25P080"
// Raw results of the flash command routine.
#define HWA_BEXEL_FLASH_BAD_OPCODE ((HWA_STATUS)-24)
#define HWA_BEXEL_FLASH_FIFO_NOT_READY ((HWA_STATUS)-25)

// PHY types (the EEPROM byte; values above 10 count as 10).
#define HWA_BEXEL_PHY_NONE 0
// Capping leaves the types 0 to 10, so a table indexed by PHY type needs eleven entries. An EEPROM
// byte of 14 counts as 10.
#define HWA_BEXEL_PHY_TYPE_MAX 10

// Loopback modes.
#define HWA_BEXEL_LOOPBACK_NONE 0u
// The mode values have a gap, since no constant stands for 1. Compare with the named modes instead
// of testing a range.
#define HWA_BEXEL_LOOPBACK_PHY 2u
#define HWA_BEXEL_LOOPBACK_PHY_ALT 3u
#define HWA_BEXEL_LOOPBACK_TYPE1 4u

// Library speed/duplex bits.
#define HWA_BEXEL_SPEED_10G_FULL 0x80u
// Each speed is a bit of its own, so a set of capabilities can be built by OR: both speeds
// together are 0xA0.
#define HWA_BEXEL_SPEED_1G_FULL 0x20u

// ---- records
// -------------------------------------------------------------------------------------------------

struct HWA_BEXEL_EVENT_QUEUE {
    // The CPU's address of the ring, while RingPhysical is the address for the device. Both name
    // the same memory, so they have to be set and cleared together.
    void* Ring;
    u64 RingPhysical;
    // Number of events in the ring, not bytes: 32 events of HWA_BEXEL_EVENT_BYTES take 256 bytes.
    u32 Count;
    u32 Head;
    BOOLEAN Created;
};

// Serves for the control CQ and the NIC CQ alike, although their entries differ in size. Ring is
// untyped, so code has to step it by 32 bytes for the control CQ and by 16 for the NIC CQ: entry 3
// starts at byte 96 in the first and at byte 48 in the second.
struct HWA_BEXEL_COMPLETION_QUEUE {
    // The adapter record has its own pointer to the event queue. Where both name the same record,
    // only one of them may be used to free it.
    HWA_BEXEL_EVENT_QUEUE* EventQueue;
    void* Ring;
    u64 RingPhysical;
    u32 Size;
    u32 Head;
    // The hardware's number for the queue, not an index into CompletionQueues. The NIC CQ has id
    // 16 on port 0 but sits at element 1, so an id has to go through
    // _HwaBexelGetCompletionQueueIndex or _HwaBexelCompletionQueueOf before the array is touched.
    u32 Id;
    // Since the address itself is the identity given for the queue, the block must stay in place
    // for as long as the CQ exists; moving it would change the value that
    // _HwaBexelCompletionQueueContextValue works out.
    void* Context; // 32-byte DMA block: its address makes the CQ's context value
};

// Joins a send ring and a receive ring, each with its own memory, size, position and completion
// queue pointer. The adapter has just one NIC CQ, so when SendCq and ReceiveCq both lead to it
// they share one Head, and consuming an entry for one direction moves the position for the other.
struct HWA_BEXEL_QUEUE_PAIR {
    u32 PostedSends;
    u32 NextCompletion;
    // Work requests are HWA_BEXEL_WQE_BYTES long, so slot n starts at byte 64n: slot 5 is at byte
    // 320, and the last slot, 31, at byte 1984.
    void* SendRing;
    u64 SendRingPhysical;
    u32 SendRingSize;
    u32 SendTail;
    HWA_BEXEL_COMPLETION_QUEUE* SendCq;
    // Needed because a slot number alone does not say which transmit buffer it uses. An index
    // stored here has to be below HWA_BEXEL_TX_BUFFERS.
    u32* BufferIndexes; // pool index per send slot
    u32 BufferIndexCount;
    void* ReceiveRing;
    u64 ReceiveRingPhysical;
    u32 ReceiveRingSize;
    u32 ReceiveHead;
    HWA_BEXEL_COMPLETION_QUEUE* ReceiveCq;
    // Runs parallel to ReceiveBufferVirtual: element i of both arrays describes the same buffer,
    // once for the device and once for the CPU. Reordering or replacing an entry in one array
    // alone would make the CPU read a buffer other than the one the device filled.
    u64* ReceiveBufferPhysical;
    void** ReceiveBufferVirtual;
    u32 ReceiveBufferCount;
    // A hardware id from HWA_BEXEL_NIC_QP_ID, 16 or 18, and not an index into QueuePairs, which
    // has a single element.
    u32 QpId;
    u32 PciFunction;
    void* QpContext;
    u64 QpContextPhysical;
};

// 19 counters of 64 bits, counter k at bytes 8k to 8k + 7.
struct HWA_BEXEL_STATISTICS {
    // Index it with the HWA_BEXEL_STAT_ constants. Received octets, index 5, are at bytes 40 to
    // 47.
    u64 Counter[HWA_BEXEL_STATISTICS_COUNTERS];
};
// Catches a counter added without a matching change of the byte count, as well as padding that
// would shift the layout.
static_assert(sizeof(HWA_BEXEL_STATISTICS) == HWA_BEXEL_STATISTICS_BYTES,
              "the statistics record is 152 bytes");

// Holds the family's whole state for one adapter, with no globals declared beside it, so several
// adapters can be open at once. The functions below take the library's adapter structure or its
// handle, and _HwaBexelInterfaceOf leads from there to this record; Adapter leads back.
struct HWA_BEXEL_ADAPTER_INTERFACE {
    void* RegisterWindow;
    HWA_ADAPTER_STRUCTURE* Adapter;
    // PHY block.
    s32 PhyType;
    s32 PhyAddress;
    u32 PhyId;
    u32 PhyRevision;
    u8 PhyResetRequest;
    u8 Clause22;
    s32 Type9Loopback;
    u8 FirmwarePhy;
    // EEPROM block.
    u32 SectionTableRead;
    u16 EepromSize;
    // Sections count from 1 but the array from 0, so section k is at element k - 1 and section 2
    // at SectionStart[1]. Using the section number itself as the index would run past the end for
    // section 5.
    u16 SectionStart[HWA_BEXEL_SECTIONS]; // sections 1 to 5
    // PCI ids.
    u16 DeviceId;
    u16 VendorId;
    u16 SubsystemId;
    u16 SubsystemVendorId;
    // Picks the NIC queue ids as well: port 0 gives 16 and port 1 gives 18.
    u8 Port;
    u8 Revision;
    u32 TxQueueCount;
    u32 RxQueueCount;
    // With HWA_BEXEL_QUEUE_PAIRS at 1, 0 is the only index that names an element of QueuePairs.
    u32 CurrentTxQueue;
    u32 CurrentRxQueue;
    u32 LoopbackMode;
    HWA_BEXEL_QUEUE_PAIR* QueuePairs;
    HWA_BEXEL_COMPLETION_QUEUE* CompletionQueues; // [0] control CQ, [1] NIC CQ
    HWA_BEXEL_EVENT_QUEUE* EventQueue;
    // The control queue pair has no HWA_BEXEL_QUEUE_PAIR of its own. Its context, ring and
    // position are kept in this record, so code that walks QueuePairs does not reach them and has
    // to set up and release them separately.
    void* ControlContext;
    u64 ControlContextPhysical;
    void* ControlRing;
    u64 ControlRingPhysical;
    u32 ControlHead;
    HWA_BEXEL_STATISTICS Statistics;
    // Kept per adapter: the link state HasLinkStatusChanged saw last and whether this adapter's type-9 PHY
    // was put into loopback by a reset.
    u8 LastLinkUp;
    u8 Type9LoopbackApplied;
};

// ---- adapter and record access -------------------------------------------------------------------------
HWA_BEXEL_ADAPTER_INTERFACE* _HwaBexelInterfaceOf(HWA_ADAPTER_STRUCTURE* adapter);
// Returns the value itself and so has no way to report a failure. A result of 0xFFFFFFFF may be a
// register's content or a device that no longer responds; _HwaBexelDeviceAnswers settles which.
u32 _HwaBexelReadIndirect(HWA_ADAPTER_STRUCTURE* adapter, u32 offset);
void _HwaBexelWriteIndirect(HWA_ADAPTER_STRUCTURE* adapter, u32 offset, u32 value);
u32 _HwaBexelGetIndirectWindow(HWA_ADAPTER_STRUCTURE* adapter, u32 offset);
u32 _HwaBexelNicQpId(HWA_ADAPTER_STRUCTURE* adapter);
// A silent device reads all ones: HWA_CANNOT_ACCESS_REGISTERS when the EEPROM command register does.
HWA_STATUS _HwaBexelDeviceAnswers(HWA_ADAPTER_STRUCTURE* adapter);

// ---- adapter module (bexel_i.cpp) ----------------------------------------------------------------------
BOOLEAN _HwaBexelIsDeviceSupported(PCI_DEVICE* header);
u32 _HwaBexelGetMacType(HWA_DEVICE_IDS* ids);
u32 _HwaBexelMacTypeOfHeader(PCI_DEVICE* header);
HWA_STATUS _HwaBexelInitializeAdapter(HWA_DEVICE_LOCATION location, HWA_DEVICE* device,
                                      HWA_ADAPTER_HANDLE* handle, u32 initFlags);
void _HwaBexelInitializeFunctionTable(HWA_ADAPTER_HANDLE handle, u32 initFlags);
HWA_STATUS _HwaBexelReleaseAdapter(HWA_ADAPTER_HANDLE handle);
HWA_STATUS HwaBexelStartAdapter(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaBexelStopAdapter(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaBexelResetAdapter(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaBexelResetPort(HWA_ADAPTER_STRUCTURE* adapter);
HWA_STATUS _HwaBexelInitializeMac(HWA_ADAPTER_STRUCTURE* adapter);
HWA_STATUS _HwaBexelProgramReceiveAddress(HWA_ADAPTER_STRUCTURE* adapter);
void* _HwaBexelGetRegisterSetAddress(HWA_ADAPTER_HANDLE handle, u64* physicalAddress);
HWA_STATUS _HwaBexelReadIndirectRegister32(HWA_ADAPTER_HANDLE handle, u32 offset, u32* value);
HWA_STATUS _HwaBexelWriteIndirectRegister32(HWA_ADAPTER_HANDLE handle, u32 offset, u32 value);
HWA_STATUS _HwaBexelReadAdapterMacAddress(HWA_ADAPTER_HANDLE handle, u8* macAddress);
u32 _HwaBexelGetModuleNumber(HWA_ADAPTER_HANDLE handle);
void _HwaBexelSetDefaultLinkSettings(HWA_ADAPTER_STRUCTURE* adapter);

// ---- queue pairs, completion and event queues (bexel_queues.cpp) -----------------------------------------
u32 _HwaBexelGetCompletionQueueIndex(HWA_ADAPTER_STRUCTURE* adapter, u32 id);
HWA_BEXEL_COMPLETION_QUEUE* _HwaBexelCompletionQueueOf(HWA_ADAPTER_STRUCTURE* adapter, u32 id);
u64 _HwaBexelCompletionQueueContextValue(const HWA_BEXEL_COMPLETION_QUEUE* cq);
HWA_STATUS _HwaBexelAllocateQueueResources(HWA_ADAPTER_STRUCTURE* adapter, u32 queue);
void _HwaBexelResetQueueState(HWA_ADAPTER_STRUCTURE* adapter);
void _HwaBexelFreeQueueResources(HWA_ADAPTER_STRUCTURE* adapter);
// Has to come before the other create calls, because event queues, completion queues and the NIC
// queue pair are created by work requests posted on the control ring.
HWA_STATUS _HwaBexelCreateControlQp(HWA_ADAPTER_STRUCTURE* adapter, u32 port);
HWA_STATUS _HwaBexelCreateCompletionQueue(HWA_ADAPTER_STRUCTURE* adapter, u32 id, u32 eventQueueId);
HWA_STATUS _HwaBexelCreateEventQueue(HWA_ADAPTER_STRUCTURE* adapter, u32 id);
HWA_STATUS _HwaBexelCreateNicQp(HWA_ADAPTER_STRUCTURE* adapter, u32 qpId);
HWA_STATUS _HwaBexelDestroyNicQueues(HWA_ADAPTER_STRUCTURE* adapter);
HWA_STATUS _HwaBexelDestroyNicQp(HWA_ADAPTER_STRUCTURE* adapter, u32 qpId);
HWA_STATUS _HwaBexelDestroyCompletionQueue(HWA_ADAPTER_STRUCTURE* adapter, u32 id, u32 eventQueueId);
HWA_STATUS _HwaBexelDestroyEventQueue(HWA_ADAPTER_STRUCTURE* adapter, u32 id);
void _HwaBexelArmCompletionQueue(HWA_ADAPTER_STRUCTURE* adapter, u32 id, u32 count);
// Rings the device for `count` new entries. The work requests must be completely written to the
// ring first, since the device may fetch them as soon as it sees the doorbell.
void _HwaBexelPostSendDoorbell(HWA_ADAPTER_STRUCTURE* adapter, u32 id, u32 count);
void _HwaBexelPostReceiveDoorbell(HWA_ADAPTER_STRUCTURE* adapter, u32 id, u32 count);
// The control CQE echoes the opcode of its work request, so the caller passes the opcode it posted
// and the two can be matched. Waiting for HWA_BEXEL_OP_DESTROY_CQ, for instance, means looking for
// 0x05 in the low six bits.
HWA_STATUS _HwaBexelWaitForControlCompletion(HWA_ADAPTER_STRUCTURE* adapter, u32 port, u32 opcode,
                                             BOOLEAN consume, u64* completionContext);
HWA_STATUS _HwaBexelWaitForNicCompletion(HWA_ADAPTER_HANDLE handle, u32 id, BOOLEAN consume, u32 unused1,
                                         u32 unused2);
HWA_STATUS _HwaBexelWaitForReceiveCompletion(HWA_ADAPTER_STRUCTURE* adapter, u32 id, u32* length);
void _HwaBexelDrainEventQueue(HWA_ADAPTER_STRUCTURE* adapter);
void _HwaBexelClearCompletions(HWA_ADAPTER_STRUCTURE* adapter, u32 id);

// ---- EEPROM (bexel_eeprom.cpp) -------------------------------------------------------------------------
HWA_STATUS _HwaBexelReadEepromSectionTable(HWA_ADAPTER_STRUCTURE* adapter);
// The section table read again from the EEPROM, whatever was read before (the EEPROM may have been
// rewritten with another layout since).
HWA_STATUS _HwaBexelRereadEepromSectionTable(HWA_ADAPTER_STRUCTURE* adapter);
u16 _HwaBexelGetEepromSectionStartOffset(HWA_ADAPTER_STRUCTURE* adapter, u32 section);
HWA_STATUS _HwaBexelGetEepromSize(HWA_ADAPTER_HANDLE handle, u32* sizeInWords);
// `word` counts 16-bit words and not bytes: word 5 is bytes 10 and 11, and the 1024 words make
// 2048 bytes.
HWA_STATUS _HwaBexelReadEeprom16(HWA_ADAPTER_HANDLE handle, u32 word, u16* value);
HWA_STATUS _HwaBexelWriteEeprom16(HWA_ADAPTER_HANDLE handle, u32 word, u16 value);
HWA_STATUS _HwaBexelCalculateEepromSwChecksum(HWA_ADAPTER_HANDLE handle, u16* checksum);
// Stores the sum, whereas _HwaBexelCalculateEepromSwChecksum only hands it back. It belongs after
// the last word write of a change, or the stored sum no longer fits the contents.
HWA_STATUS _HwaBexelUpdateEepromSwChecksum(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaBexelUpdateEepromSwSignature(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaBexelVerifyEepromChecksum(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaBexelVerifyEepromSignature(HWA_ADAPTER_HANDLE handle, u32 section);
HWA_STATUS _HwaBexelWriteEepromImage(HWA_ADAPTER_HANDLE handle, u16* image, u32 words, BOOLEAN keepMac,
                                     u16* previousImage);
HWA_STATUS _HwaBexelWriteEepromImageToBuffer(HWA_ADAPTER_HANDLE handle, u16* image, u32 words,
                                             BOOLEAN keepMac, u16* destination, s32 destinationWords);
// Puts the board's address words into `image` (of `words` words) where the image's own table places
// section 2.
HWA_STATUS _HwaBexelWriteMacAddressToImage(HWA_ADAPTER_HANDLE handle, u16* image, u32 words);
HWA_STATUS _HwaBexelWriteMacAddressToEeprom(HWA_ADAPTER_HANDLE handle, u32 index, u8* address);

// ---- SPI flash (bexel_flash.cpp) -------------------------------------------------------------------------
void _HwaBexelSetupFlashInfo(HWA_ADAPTER_STRUCTURE* adapter);
HWA_STATUS _HwaBexelIssueFlashCommand(HWA_ADAPTER_STRUCTURE* adapter, u32 opcode, u32 address);
HWA_STATUS _HwaBexelWaitFlashCommandReady(HWA_ADAPTER_STRUCTURE* adapter);
HWA_STATUS _HwaBexelWaitFlashWriteComplete(HWA_ADAPTER_STRUCTURE* adapter);
HWA_STATUS _HwaBexelPrepareFlashWrite(HWA_ADAPTER_STRUCTURE* adapter);
// Flash is erased in whole sectors, so a length that ends inside a sector still costs that entire
// sector: with 0x10000-byte sectors, 0x18000 bytes reach into the second one.
HWA_STATUS _HwaBexelEraseFlashSectors(HWA_ADAPTER_STRUCTURE* adapter, u32 length, u32 opcode, u32 sectorSize);
HWA_STATUS _HwaBexelReadFlashDwords(HWA_ADAPTER_STRUCTURE* adapter, u32 offset, u32 count, u32* out);
// Programming flash of this kind can turn ones into zeros but not back, so the range has to be
// erased beforehand. Writing 0x3C over 0xF0 would leave 0x30.
HWA_STATUS _HwaBexelWriteFlashDwords(HWA_ADAPTER_STRUCTURE* adapter, const u32* values, u32 offset,
                                     u32 count);
HWA_STATUS _HwaBexelGetFlashSize(HWA_ADAPTER_HANDLE handle, u32* size);
HWA_STATUS _HwaBexelGetFlashId(HWA_ADAPTER_HANDLE handle, u16* id);
HWA_STATUS _HwaBexelGetFlashPartName(HWA_ADAPTER_HANDLE handle, char* buffer, u32* length);
HWA_STATUS _HwaBexelReadFlash32(HWA_ADAPTER_HANDLE handle, u32 offset, u32* value);
HWA_STATUS _HwaBexelReadFlash16(HWA_ADAPTER_HANDLE handle, u32 offset, u16* value);
HWA_STATUS _HwaBexelReadFlash8(HWA_ADAPTER_HANDLE handle, u32 offset, u8* value);
HWA_STATUS _HwaBexelReadFlashImage(HWA_ADAPTER_HANDLE handle, void* buffer, u32* length,
                                   HWA_PROGRESS_CALLBACK progress);
HWA_STATUS _HwaBexelWriteFlashImage(HWA_ADAPTER_HANDLE handle, u8* image, u32 length,
                                    HWA_PROGRESS_CALLBACK progress);
HWA_STATUS _HwaBexelEraseEntireFlashImage(HWA_ADAPTER_HANDLE handle);

// ---- PHY (bexel_phy.cpp) -------------------------------------------------------------------------------
HWA_STATUS _HwaBexelIdentifyPhy(HWA_ADAPTER_STRUCTURE* adapter);
HWA_STATUS _HwaBexelInitializePhy(HWA_ADAPTER_STRUCTURE* adapter);
HWA_STATUS _HwaBexelResetPhy(HWA_ADAPTER_STRUCTURE* adapter);
BOOLEAN _HwaBexelCheckPhyFwHeartbeat(HWA_ADAPTER_STRUCTURE* adapter);
HWA_STATUS _HwaBexel10gbPhyFw(HWA_ADAPTER_STRUCTURE* adapter);
HWA_STATUS _HwaBexel1gbPhyFw(HWA_ADAPTER_STRUCTURE* adapter);
HWA_STATUS _HwaBexelResetPhyClause22(HWA_ADAPTER_STRUCTURE* adapter);
HWA_STATUS _HwaBexelSetPhyAutoneg(HWA_ADAPTER_STRUCTURE* adapter, BOOLEAN enable);
HWA_STATUS _HwaBexelCheckPhyInterruptStatus(HWA_ADAPTER_STRUCTURE* adapter);
HWA_STATUS _HwaBexelReadPhyRegisterClause22(HWA_ADAPTER_STRUCTURE* adapter, u32 reg, u16* value);
HWA_STATUS _HwaBexelWritePhyRegisterClause22(HWA_ADAPTER_STRUCTURE* adapter, u32 reg, u16 value);
// Clause 45 addresses a register by device number and register number, hence the extra argument
// that the Clause 22 calls lack. The two forms are different bus transactions and cannot stand in
// for each other.
HWA_STATUS _HwaBexelReadPhyRegisterClause45(HWA_ADAPTER_STRUCTURE* adapter, u32 device, u32 reg, u16* value);
HWA_STATUS _HwaBexelWritePhyRegisterClause45(HWA_ADAPTER_STRUCTURE* adapter, u32 device, u32 reg, u16 value);
HWA_STATUS _HwaBexelReadPhyRegister16(HWA_ADAPTER_HANDLE handle, u32 reg, u16* value);
HWA_STATUS _HwaBexelWritePhyRegister16(HWA_ADAPTER_HANDLE handle, u32 reg, u16 value);
HWA_STATUS _HwaBexelReadPhyRegister16Ex(HWA_ADAPTER_HANDLE handle, u32 device, u32 reg, u16* value);
HWA_STATUS _HwaBexelWritePhyRegister16Ex(HWA_ADAPTER_HANDLE handle, u32 device, u32 reg, u16 value);
u32 _HwaBexelGetPhyAddress(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaBexelGetPhyId(HWA_ADAPTER_HANDLE handle, u32* phyId);

// ---- transmit and receive (bexel_txrx.cpp) ---------------------------------------------------------------
u32 _HwaBexelGetTransmitQueueCount(HWA_ADAPTER_HANDLE handle);
u32 _HwaBexelGetReceiveQueueCount(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaBexelSetCurrentTxQueue(HWA_ADAPTER_HANDLE handle, u32 queue);
HWA_STATUS _HwaBexelSetCurrentRxQueue(HWA_ADAPTER_HANDLE handle, u32 queue);
HWA_STATUS _HwaBexelAllocateTransmitResources(HWA_ADAPTER_HANDLE handle, u32 count, u32 option);
HWA_STATUS _HwaBexelAllocateRxResources(HWA_ADAPTER_HANDLE handle, u32 count, u32 option);
HWA_STATUS HwaBexelAllocateReceiveResources(HWA_ADAPTER_STRUCTURE* adapter, u32 count, u32 queue);
HWA_STATUS _HwaBexelFreeTransmitResources(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaBexelFreeReceiveResources(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaBexelSetTransmitUnit(HWA_ADAPTER_HANDLE handle, BOOLEAN enable);
HWA_STATUS _HwaBexelSetReceiveUnit(HWA_ADAPTER_HANDLE handle, BOOLEAN enable);
HWA_STATUS _HwaBexelSetupTransmitReceive(HWA_ADAPTER_STRUCTURE* adapter);
HWA_STATUS _HwaBexelTransmitOnePacket(HWA_ADAPTER_STRUCTURE* adapter, u32 queue, const void* data, u32 length,
                                      const u32* flags);
HWA_STATUS _HwaBexelTransmitDataOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, void* data, u32 size,
                                        void* options);
// Waiting needs a completion entry, and a send raises one when its work request asks for it
// through HWA_BEXEL_SEND_COMPLETION. Without that bit the wait could only end by its timeout,
// given in milliseconds.
HWA_STATUS _HwaBexelTransmitDataOnQueueAndConfirm(HWA_ADAPTER_HANDLE handle, u32 queue, void* data, u32 size,
                                                  u32 timeoutMs, void* options);
HWA_STATUS HwaBexelReceiveDataAndDescriptor(HWA_ADAPTER_HANDLE handle, u32 queue, void* buffer, u32* length,
                                            u32* status);
HWA_STATUS _HwaBexelGetReceiveResourceCountOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, u32* count);
HWA_STATUS _HwaBexelGetTransmitDescriptorCountOnQueue(HWA_ADAPTER_HANDLE handle, u32 queue, u32* count);
HWA_STATUS _HwaBexelGetTransmitBufferSize(HWA_ADAPTER_HANDLE handle, u32* size);
HWA_STATUS _HwaBexelLoadPackets(HWA_ADAPTER_HANDLE handle, u32 queue, u8* packets, u32 totalSize,
                                u32 packetSize, u32* count);
HWA_STATUS _HwaBexelTransmitPackets(HWA_ADAPTER_HANDLE handle, u32 queue, u64 data, u32 dataLength,
                                    s32 packetSize, u32* count);

// ---- link, loopback and statistics (bexel_link.cpp) ------------------------------------------------------
BOOLEAN _HwaBexelIsLinkUp(HWA_ADAPTER_STRUCTURE* adapter);
HWA_STATUS HwaBexelResetLink(HWA_ADAPTER_HANDLE handle, HWA_LINK_SETTINGS* settings, HWA_LINK_STATE* state);
HWA_STATUS _HwaBexelGetLinkState(HWA_ADAPTER_HANDLE handle, HWA_LINK_STATE* state);
HWA_STATUS _HwaBexelGetLinkSettings(HWA_ADAPTER_HANDLE handle, HWA_LINK_SETTINGS* settings);
HWA_STATUS _HwaBexelGetLinkCapabilities(HWA_ADAPTER_HANDLE handle, u32* capabilities);
// Compares against LastLinkUp, the state seen by the previous call, so it reports a change once.
// Two independent callers on one adapter would take changes away from each other.
BOOLEAN _HwaBexelHasLinkStatusChanged(HWA_ADAPTER_HANDLE handle);
// Returns a BOOLEAN, unlike HwaBexelResetLink and the other status calls around it, so its result
// must not be compared with HWA_STATUS codes.
BOOLEAN _HwaBexelSetLoopbackMode(HWA_ADAPTER_STRUCTURE* adapter, HWA_LINK_SETTINGS* settings);
void _HwaBexelGetLoopbackMode(HWA_ADAPTER_STRUCTURE* adapter, u32* mode);
u32 _HwaBexelGetMediaType(HWA_ADAPTER_STRUCTURE* adapter);
HWA_STATUS _HwaBexelGetAdapterStatistics(HWA_ADAPTER_HANDLE handle, void* buffer, u32 length);
HWA_STATUS _HwaBexelClearAdapterStatistics(HWA_ADAPTER_HANDLE handle);
// The two switches choose between the running totals, counter 12 for transmitted and counter 11
// for received frames, so one direction can be brought up to date without the other.
HWA_STATUS _HwaBexelUpdateTotalPacketCounts(HWA_ADAPTER_HANDLE handle, BOOLEAN transmit, BOOLEAN receive);
