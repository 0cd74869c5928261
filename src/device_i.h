// The adapter object, its operation table and the process-wide handle table.
//
// Every open adapter is one HWA_ADAPTER_STRUCTURE. Callers hold it only as an opaque
// HWA_ADAPTER_HANDLE (the object's address); a handle is valid exactly while it stands in the
// 128-entry handle table. The adapter's family fills the operation table HWA_ADAPTER_FUNCTIONS when
// it initialises the adapter; the public device API reaches the family only through that table.
#pragma once
#include <cstddef>

#include "hwadevice.h"
#include "hwamactypes.h"
#include "hwatypes.h"
#include "hwaupcalls.h"
#include "winthread_i.h"

// ---- handles, controller codes and init flags ---------------------------------------------------

// HWA_ADAPTER_HANDLE, the opaque handle of an open adapter (the address of its HWA_ADAPTER_STRUCTURE),
// is declared in hwatypes.h.

// HWA_MAC_TYPE, the library controller code, the families' module numbers and MAC types are in hwamactypes.h.

// Initialisation flags given to HwaInitializeAdapter and stored in the object unchanged.
typedef u32 HWA_INIT_FLAGS;
#define HWA_INIT_FLAG_TXRX 0x80000000u               // transmit/receive use
#define HWA_INIT_FLAG_FLASH 0x40000000u              // flash access
#define HWA_INIT_FLAG_EEPROM 0x20000000u             // EEPROM/NVM access
#define HWA_INIT_FLAG_EXCLUSIVE 0x10000000u          // exclusive use (ignored for virtual functions)
#define HWA_INIT_FLAG_PCI_COMMAND 0x08000000u        // families enable memory space and bus mastering
#define HWA_INIT_FLAG_RESET_LINK 0x01000000u         // 40-gigabit: link reset at release, promiscuous start
#define HWA_INIT_FLAG_FULL_INIT_MASK 0xFF000000u     // some families: any of these asks for a full init
#define HWA_INIT_FLAG_BASE_DRIVER_EXCL 0x00004000u   // base-driver route when the resources are exclusive
#define HWA_INIT_FLAG_FORCE_BASE_DRIVER 0x00002000u  // forced base-driver mode
#define HWA_INIT_FLAG_REFUSE_EXCLUSIVE 0x00001000u   // refuse exclusive PCI memory resources
#define HWA_INIT_FLAG_FLASH_BY_REGISTERS 0x00000200u // gigabit: flash through registers
#define HWA_INIT_FLAG_FAMILY_OPTION_20 0x00000020u   // 100-gigabit family option
#define HWA_INIT_FLAG_FAMILY_OPTION_10 0x00000010u   // gigabit and 10-gigabit family option
#define HWA_INIT_FLAG_ROUTE_MASK 0x00000006u         // register-access route
#define HWA_INIT_FLAG_ROUTE_CONFIG_WINDOW 0x00000002u
#define HWA_INIT_FLAG_ROUTE_IO_PORT 0x00000004u

// The flags the update tool opens its adapters with: flash and EEPROM access only.
#define HWA_INIT_FLAGS_UPDATE_TOOL (HWA_INIT_FLAG_FLASH | HWA_INIT_FLAG_EEPROM)

#define HWA_MAX_ADAPTERS 128u
#define HWA_ADAPTER_FUNCTION_COUNT 386u
#define HWA_PRIVATE_FUNCTION_COUNT 29u
#define HWA_EVENT_CALLBACK_COUNT 4u

// ---- small records shared by the operation table and the object -----------------------------------

// Called with a percentage from 0 to 100; may be NULL where an operation takes one.
typedef void (*HWA_PROGRESS_CALLBACK)(u64 percent);

// Link settings a caller asks for; a copy is cached in the adapter object.
struct HWA_LINK_SETTINGS {
    u32 Size;           // 36
    u32 AutoNegEnabled; // 8-bit boolean in a 32-bit field
    u32 AutoNegAdvertisedSpeedDuplex;
    u32 AutoNegAdvertisedFlowControl;
    u32 ForcedSpeedDuplex;
    u32 LoopbackMode;
    u32 Flag; // 8-bit flag in a 32-bit field
    u32 Word;
    u32 FecMode; // requested FEC mode (40- and 100-gigabit SetFecMode)
};
static_assert(sizeof(HWA_LINK_SETTINGS) == 36, "the link settings record is 36 bytes");
#define HWA_LINK_SETTINGS_SIZE 36u
// FEC codes of both records and of the FEC operations (a set of them where a capability is asked): none,
// automatic, BASE-R (KR) and Reed-Solomon.
#define HWA_FEC_NONE 0x1u
#define HWA_FEC_AUTO 0x2u
#define HWA_FEC_BASE_R 0x4u
#define HWA_FEC_RS 0x8u
#define HWA_LINK_DEFAULT_SPEED_DUPLEX 0xFFFFu
#define HWA_LINK_DEFAULT_LOOPBACK 0xFFFFu
// Speed/duplex codes of both records and of the capability mask.
#define HWA_LINK_10_HALF 0x001u
#define HWA_LINK_10_FULL 0x002u
#define HWA_LINK_100_HALF 0x004u
#define HWA_LINK_100_FULL 0x008u
#define HWA_LINK_1000_HALF 0x010u
#define HWA_LINK_1000_FULL 0x020u
#define HWA_LINK_2500_FULL 0x400u
#define HWA_LINK_SPEED_UNKNOWN 0xFFFFu
// The faster speed/duplex codes of the capability mask (all full duplex).
#define HWA_LINK_10G_FULL 0x0080u
#define HWA_LINK_20G_FULL 0x0100u
#define HWA_LINK_40G_FULL 0x0200u
#define HWA_LINK_5000_FULL 0x0800u
#define HWA_LINK_25G_FULL 0x1000u
#define HWA_LINK_50G_FULL 0x2000u
#define HWA_LINK_100G_FULL 0x4000u
// Loopback modes of the records: none, MAC, PHY, transceiver (SerDes), external, qzr, and the switch
// loopback of the switch-host family, the PCS loopback of the 40-gigabit family.
#define HWA_LOOPBACK_NONE 0u
#define HWA_LOOPBACK_MAC 1u
#define HWA_LOOPBACK_PHY 2u
#define HWA_LOOPBACK_TRANSCEIVER 3u
#define HWA_LOOPBACK_EXTERNAL 4u
#define HWA_LOOPBACK_QZR 5u
#define HWA_LOOPBACK_SWITCH 6u
#define HWA_LOOPBACK_PCS 7u
// Media codes that GetMediaType reports.
#define HWA_MEDIA_COPPER 0u
#define HWA_MEDIA_FIBER 1u
#define HWA_MEDIA_SERDES 3u
#define HWA_MEDIA_DIRECT_ATTACH 6u
#define HWA_MEDIA_BACKPLANE 7u
#define HWA_MEDIA_UNKNOWN 0xFFFFu
// SFP types that GetSfpType reports.
#define HWA_SFP_TYPE_COPPER 0u
#define HWA_SFP_TYPE_FIBER 1u // fibre or SerDes
#define HWA_SFP_TYPE_NONE 2u  // no module plugged (also for an invalid handle)
#define HWA_SFP_TYPE_OTHER 3u

// Link state an adapter reports.
struct HWA_LINK_STATE {
    u32 Size;            // 36
    u32 LinkEstablished; // low byte used: 1 link up
    u32 LinkSpeedDuplex;
    u32 LinkFlowControl; // 0 none, 1 receive pause, 2 transmit pause, 3 both
    u32 MediaPresent;    // low byte used
    u32 MediaType;
    u32 LoopbackMode;
    u32 AutoNegotiationMode;
    u32 FecMode;
};
static_assert(sizeof(HWA_LINK_STATE) == 36, "the link state record is 36 bytes");

// One user event callback: reset (0), adapter start (1), transmit unit (2), receive unit (3).
typedef void (*HWA_EVENT_CALLBACK_ROUTINE)(void* context);
struct HWA_EVENT_CALLBACK {
    HWA_EVENT_CALLBACK_ROUTINE Callback; // NULL: the entry is skipped
    void* Context;
};
#define HWA_EVENT_RESET 0u
#define HWA_EVENT_ADAPTER_START 1u
#define HWA_EVENT_TRANSMIT_UNIT 2u
#define HWA_EVENT_RECEIVE_UNIT 3u

// A time value: a value and its unit, an exponent of 1000.
struct HWA_TIME_VALUE {
    u64 Value;
    s32 Unit;
};
static_assert(sizeof(HWA_TIME_VALUE) == 16, "a time value is 16 bytes");

// IEEE 1588 settings of an adapter.
struct HWA_TIMESYNC_CONFIG {
    u32 Mode;
    HWA_TIME_VALUE ClockPeriod;
    HWA_TIME_VALUE OutputPeriod;
    s64 HalfPeriod; // in clock periods
    u32 OutputValue;
};
static_assert(sizeof(HWA_TIMESYNC_CONFIG) == 56, "the time-sync configuration is 56 bytes");

// Bits of the adapter's offload mode word (HwaSetOffloadMode) and of its offload capability word, which
// says which of them the adapter can switch on (HwaGetOffloadCapabilities, HwaIsOffloadSupported).
#define HWA_OFFLOAD_IPV4_CHECKSUM 0x00000001u      // IPv4 header checksum insertion
#define HWA_OFFLOAD_TCP_CHECKSUM 0x00000004u       // TCP checksum insertion
#define HWA_OFFLOAD_UDP_CHECKSUM 0x00000008u       // UDP checksum insertion
#define HWA_OFFLOAD_RX_CHECKSUM_BIT8 0x00000010u   // receive checksum offload of register 0x5000 bit 8
#define HWA_OFFLOAD_RX_CHECKSUM_BIT10 0x00000020u  // ... of register 0x5000 bit 10
#define HWA_OFFLOAD_RX_CHECKSUM_BIT9 0x00000040u   // ... of register 0x5000 bit 9
#define HWA_OFFLOAD_RX_CHECKSUM_BIT9_B 0x00000080u // ... of register 0x5000 bit 9 as well
#define HWA_OFFLOAD_TSO 0x00002000u                // TCP segmentation
#define HWA_OFFLOAD_LANSEAL 0x00004000u
#define HWA_OFFLOAD_IPSEC 0x00008000u
#define HWA_OFFLOAD_TIMESYNC 0x00010000u           // time synchronisation (transmit time stamps)
#define HWA_OFFLOAD_TUPLE_FILTER 0x00040000u
#define HWA_OFFLOAD_BCN 0x00080000u
#define HWA_OFFLOAD_DCE_ARBITER 0x00100000u
#define HWA_OFFLOAD_L4_HEADER_CHECKSUM 0x00200000u // checksum offload that needs a TCP, UDP or SCTP header
#define HWA_OFFLOAD_RX_OFFLOAD_BIT11 0x00400000u   // receive offload of register 0x5000 bit 11
#define HWA_OFFLOAD_RSS 0x01000000u                // receive-side scaling
#define HWA_OFFLOAD_FIVE_TUPLE_FILTER 0x04000000u
#define HWA_OFFLOAD_BIT27 0x08000000u              // capability word only; no mode bit acts on it
// Capabilities the preconfigured feature tests ask for.
#define HWA_OFFLOAD_RSC 0x00020000u               // receive-side coalescing
#define HWA_OFFLOAD_FCOE 0x00800000u              // FCoE transmit and receive features
#define HWA_OFFLOAD_STREAMSORT_FILTER 0x02000000u // Streamsort flow filters

// The per-frame options word the transmit operations take by pointer (a NULL pointer means one whole
// frame in one buffer).
typedef u32 HWA_TRANSMIT_OPTIONS;
#define HWA_TX_OPTION_LAST_BUFFER 0x00000001u // the buffer ends the frame
#define HWA_TX_OPTION_MORE_FRAMES 0x00000002u // further frames of the same batch follow
#define HWA_TX_OPTION_INSERT_VLAN 0x00000004u // insert the VLAN tag held in bits 16-31
#define HWA_TX_OPTION_NO_CHECKSUM 0x00000010u // send without checksum insertion
#define HWA_TX_OPTION_VLAN_SHIFT 16u

// Bits of the receive status word a family's receive path returns with a frame; which of them a family
// fills is the family's.
#define HWA_RX_STATUS_END_OF_FRAME 0x00000001u // the buffer ends the frame
#define HWA_RX_STATUS_CRC_ERROR 0x00000002u // the descriptor write-back reports a CRC error
#define HWA_RX_STATUS_VLAN_SHIFT 16u        // bits 16-31: the VLAN tag the hardware stripped
// Bits the feature tests read (checksum offloads, BCN receive filters, RSS).
#define HWA_RX_STATUS_L4_CHECKSUM_ERROR 0x00000020u   // TCP/UDP checksum error
#define HWA_RX_STATUS_IPV4_CHECKSUM_ERROR 0x00000040u // IPv4 header checksum error
#define HWA_RX_STATUS_ETHERTYPE_FILTER_SHIFT 20u      // bits 20 and up: the EtherType filter that matched
#define HWA_RX_STATUS_RSS_TYPE_SHIFT 23u              // bits 23-26: the RSS type of the frame
#define HWA_RX_STATUS_RSS_TYPE_MASK 0x07800000u
// Bits the security offload tests read: the frame went through the Lanseal engine or the IPsec engine
// and passed (the bits above them report the engines' other verdicts).
#define HWA_RX_STATUS_LANSEAL 0x00001000u
#define HWA_RX_STATUS_IPSEC 0x00010000u

// The transmit offload description a caller stores with HwaSetTransmitOffloadContext (36 bytes).
struct HWA_TX_OFFLOAD_CONTEXT {
    u16 HeaderFlags;
    u16 MacHeaderLength;
    u16 IpHeaderLength;
    u16 IpVersion;
    u16 L4HeaderLength;
    u16 L4Protocol;
    u16 SnapHeader;
    u16 L4ChecksumOffset;
    u16 L4ChecksumStart;
    u16 Reserved1;
    u32 Mss;
    u16 PayloadLength;
    u16 IpChecksumOffset;
    u8 IpSecTrailerLength;
    u8 ContextChanged;   // 1 when the stored context differs from the one before it
    u16 FcoeFrameLength; // written into the adapter's copy by the FCoE frame builder
    u8 OuterIpLength;    // length of the outermost IPv4 header
    u8 TunnelLength;     // NVGRE header, or VXLAN and its UDP header, plus the inner layer-2 header
    u8 FabricTag;        // written into the adapter's copy: 1 when a fabric tag leads the frame
    u8 Reserved2;
};
static_assert(sizeof(HWA_TX_OFFLOAD_CONTEXT) == 36, "the transmit offload context is 36 bytes");
typedef HWA_TX_OFFLOAD_CONTEXT HWA_TRANSMIT_OFFLOAD_CONTEXT;

// One IP-security association, 56 bytes. The families' offload code and the diagnostics give the
// fields after the key and salt their meaning.
struct HWA_IPSEC_SA {
    u32 Key[4];
    u32 Salt;
    u32 IpAddress[4]; // the last word is the destination address word
    u32 Spi;
    u32 Mode;
    u32 SequenceSeed;
    u32 SequenceNumber;
    u8 IsDelete;
    u8 ModeFlag;
    u8 Reserved[2];
};
static_assert(sizeof(HWA_IPSEC_SA) == 56, "a security association is 56 bytes");

// IP-security configuration header (16 bytes).
struct HWA_IPSEC_CONFIG {
    HWA_IPSEC_SA* SaTable;
    u16 SaCount;  // associations in use
    u8 CurrentSa; // current association index
    u8 Mode[4];
};
static_assert(sizeof(HWA_IPSEC_CONFIG) == 16, "the IP-security header is 16 bytes");

// Receive-filter test configurations (copied whole by the filter entry points).
struct HWA_FIVE_TUPLE_FILTER_CONFIG {
    void* Table;          // the adapter's filter table (20-byte entries)
    u8 SelectedIndex;     // the entry the diagnostics' flow-test builder took last
    u8 FilterCount;       // filters in use, as the diagnostics' filter set-up fills the table
    u8 ClearAllFilters;   // family: 1 clears every filter before programming
    u8 Reserved2;
    u32 SelectionMode;    // 0 a table entry, 1 one of the ten derived flows, 2 random values
    u16 ProtocolMask;     // bit 0 TCP, bit 1 UDP, bit 2 SCTP allowed
    u16 Reserved3;
    u32 QueueByProtocol[3]; // receive queue per protocol: TCP, UDP, SCTP
    u8 DerivedFlows[10][20];
};
static_assert(sizeof(HWA_FIVE_TUPLE_FILTER_CONFIG) == 232, "the five-tuple configuration is 232 bytes");
static_assert(offsetof(HWA_FIVE_TUPLE_FILTER_CONFIG, ClearAllFilters) == 10, "byte 10 clears the filters");
struct HWA_STREAMSORT_FILTER_CONFIG {
    void* Table;      // the adapter's filter table (64-byte entries)
    u8 SelectedIndex; // the entry the diagnostics' flow-test builder took last
    u8 PerfectFilters; // 0 signature filters, 1 perfect filters
    u8 ReinitTables;   // 1 re-initialises the filter table before programming
    u8 Reserved1;
    u32 SelectionMode; // as in the five-tuple form
    u16 ProtocolMask;  // as in the five-tuple form
    u16 Reserved2;
    u32 DerivedFlowQueue; // receive queue of the frames built from the derived flows
    u8 DerivedFlows[10][64];
};
static_assert(sizeof(HWA_STREAMSORT_FILTER_CONFIG) == 664, "the Streamsort configuration is 664 bytes");

struct HWA_VQPOOL_CONFIG {
    u8 Enable;
    u32 PoolCount;
    u32 QueuesPerPool; // written by the families' transmit code
};
static_assert(sizeof(HWA_VQPOOL_CONFIG) == 12, "the Vqpool configuration is 12 bytes");

// One pin of a bypass adapter's controller: the register holding it, its level and direction bits.
struct HWA_BYPASS_PIN {
    u32 Register;
    u32 LevelMask;
    u32 DirectionMask;
};

// One pooled DMA transmit buffer.
struct HWA_TX_BUFFER {
    u64 PhysicalAddress;
    void* VirtualAddress;
    s32 UseCount;
    s32 Owner; // transmit queue + 1; 0 = free
};

// The adapter's pool of transmit buffers, shared by all its transmit queues.
struct HWA_TX_BUFFER_POOL {
    HWA_TX_BUFFER* Entries;
    u32 Count;
    u32 NextIndex;
    u32 BufferSize;
    HWA_SPIN_LOCK Lock;
    void* Auxiliary; // attached by a family's transmit code; freed with the pool
};

// One row of the flash-part table.
struct HWA_FLASH_PART {
    u16 Id;          // JEDEC manufacturer byte high, first device byte low
    u32 Size;        // bytes; 0 = from the identifier's capacity byte
    u32 SmallSector; // bytes; 0 = none
    u32 LargeSector; // bytes; 0 = none
    const char* Name;
    u32 Strategy; // 0 page program, 1 word auto-increment program, 2 protected part
    u8 ChipEraseOpcode;
    u8 SmallEraseOpcode;
    u8 LargeEraseOpcode;
    u8 ReadOpcode;
    u8 ProgramOpcode;
    u16 WriteEnable; // low byte the write-enable opcode; high byte 0x50 for an EWSR part
    u8 Unprotect;    // 1 = clear the block-protection bits after binding
};

// Brackets every bit-banged flash access. A pre-access hook that cannot get the flash interface returns
// its failure, and the access does not happen (the post-access hook is then not called either).
typedef HWA_STATUS (*HWA_FLASH_ACCESS_HOOK)(HWA_ADAPTER_HANDLE handle);

// A family's check that its device still answers (HWA_ADAPTER_STRUCTURE.DeviceAnswers).
typedef HWA_STATUS (*HWA_ANSWER_CHECK)(HWA_ADAPTER_HANDLE handle);

// An adapter's flash description.
#define HWA_FLASH_ID_NONE 0xFFFFu // FlashId of an adapter without flash
struct HWA_FLASH_INFO {
    u16 FlashId;   // 0xFFFF no flash, 0xFDFD generic part
    u32 FlashSize; // bytes reachable through the family's window and slots
    u32 ChipSize;  // bytes of the identified part
    u64 WindowPhysicalAddress;
    void* MappedWindow; // NULL when the flash is not mapped
    u32 FamilyWord1;
    u8 FamilyByte;
    u32 FamilyWord2;
    u32 ControlRegister; // bit-banged serial flash register map
    u32 ClockBit;
    u32 ChipSelectBit;
    u32 DataRegister;
    u32 DataOutBit;
    u32 DataInBit;
    u8 DataInShift;
    HWA_FLASH_ACCESS_HOOK PreAccessHook;
    HWA_FLASH_ACCESS_HOOK PostAccessHook;
    u32 SwSequencingControlRegister;
    u32 SwSequencingDataRegister;
    u32 SwSequencingCountRegister;
    HWA_FLASH_PART BoundPart;
    u8 PartBound;
    u8 ReadOwnershipHeld;
    u8 WriteOwnershipHeld;
};

// OTP information filled by the family's OTP detection (12 bytes are copied out).
struct HWA_OTP_INFO {
    u8 WordSize; // bytes per OTP word
    u16 WordCount;
    u8 WordsPerLockBlock;
    u32 Word;
};
static_assert(sizeof(HWA_OTP_INFO) == 12, "the OTP information is 12 bytes");

// HWA_EEPROM_INFO.Kind: how the family reaches its EEPROM.
#define HWA_EEPROM_KIND_MICROWIRE 0u
#define HWA_EEPROM_KIND_SPI 1u
#define HWA_EEPROM_KIND_FLASH 2u // emulated in flash (a shadow RAM or a flash region)
#define HWA_EEPROM_KIND_NONE 3u

// EEPROM description filled by the family when the EEPROM size is read. One record serves every
// family: the size, kind, address width and three flags come first, the SPI page size (which only
// families that search the EEPROM type by trial keep) after them.
struct HWA_EEPROM_INFO {
    u32 SizeInWords;
    u32 Kind; // HWA_EEPROM_KIND_*
    u16 AddressBits;
    u8 Present;
    u8 Detected;
    // The EEPROM settings were settled by trial: the type search has run (the 10-gigabit families
    // set it once their settings check found working settings).
    u8 TypeDetermined;
    u16 PageSize; // SPI page size in bytes
};
static_assert(sizeof(HWA_EEPROM_INFO) == 16, "the EEPROM description is 16 bytes");
static_assert(offsetof(HWA_EEPROM_INFO, TypeDetermined) == 12 && offsetof(HWA_EEPROM_INFO, PageSize) == 14,
              "the flags follow the address width, the page size follows the flags");

// PHY flash (16 bytes) and PHY EEPROM (12 bytes) descriptions: the size comes first.
struct HWA_PHY_FLASH_INFO {
    u32 Size;
    u32 ManufacturerId;
    u32 DeviceId;
    u8 Detected;
    u8 OwnershipHeld;
    u8 Reserved[2];
};
static_assert(sizeof(HWA_PHY_FLASH_INFO) == 16, "the PHY flash description is 16 bytes");
struct HWA_PHY_EEPROM_INFO {
    u32 Size;
    u32 Info;
    u8 Detected;
    u8 Reserved[3];
};
static_assert(sizeof(HWA_PHY_EEPROM_INFO) == 12, "the PHY EEPROM description is 12 bytes");

// Operating-system details of an open adapter (Windows layer, windevice_i.h).
struct HWA_OS_DEVICE_DETAILS;

// ---- the private operation table and virtual-function holders --------------------------------------

// The holder through which a caller names one virtual function of an adapter. A family may keep
// further fields after these two.
struct HWA_VIRTUAL_ADAPTER {
    void* FamilyRecord;
    HWA_ADAPTER_HANDLE Parent; // the physical function's handle
};

// One 256-byte page of an external PHY's flash from an image (image, image length, byte offset of the
// page in the image), written to the flash page the caller has addressed.
typedef HWA_STATUS (*HWA_PHY_FLASH_PAGE_WRITER)(HWA_ADAPTER_HANDLE handle, u8* image, u32 length,
                                                u32 pageOffset);

// The 29 private operations of an adapter. PF-side entries take the adapter handle, holder-based
// entries the HWA_VIRTUAL_ADAPTER.
// clang-format off
struct HWA_PRIVATE_FUNCTIONS {
    // 0-1: PF side
    HWA_STATUS (*EnableQueue)(HWA_ADAPTER_HANDLE handle, u32 queue, u32 direction);
    HWA_STATUS (*DisableQueue)(HWA_ADAPTER_HANDLE handle, u32 queue, u32 direction);
    // 2: creates the holder of one virtual function
    HWA_STATUS (*InitializeVirtualAdapter)(HWA_ADAPTER_HANDLE handle, u32 vfIndex,
                                           HWA_VIRTUAL_ADAPTER** holder, u32 flags);
    // 3-8: holder based
    HWA_STATUS (*ReleaseVirtualAdapter)(HWA_VIRTUAL_ADAPTER* holder);
    HWA_STATUS (*VfInitializeAdminQ)(HWA_VIRTUAL_ADAPTER* holder, u32 entries);
    HWA_STATUS (*VfShutdownAdminQ)(HWA_VIRTUAL_ADAPTER* holder);
    HWA_STATUS (*Slot6)(HWA_VIRTUAL_ADAPTER* holder, void* a, u32 b, void* c, s32 d, s32 e);
    HWA_STATUS (*Slot7)(HWA_VIRTUAL_ADAPTER* holder);
    HWA_STATUS (*SendMessageToPf)(HWA_VIRTUAL_ADAPTER* holder, void* buffer, u16 length);
    // 9-10: PF side
    HWA_STATUS (*ReceiveMessageFromVf)(HWA_ADAPTER_HANDLE handle, void* buffer, u32* length);
    HWA_STATUS (*SendMessageToVf)(HWA_ADAPTER_HANDLE handle, u32 vfIndex, void* buffer, u16 length);
    // 11-25: holder based
    HWA_STATUS (*ReceiveMessageFromPf)(HWA_VIRTUAL_ADAPTER* holder, void* buffer, u32* length);
    HWA_STATUS (*GetCurrentTxQueue)(HWA_VIRTUAL_ADAPTER* holder, u32* queue);
    HWA_STATUS (*GetCurrentRxQueue)(HWA_VIRTUAL_ADAPTER* holder, u32* queue);
    HWA_STATUS (*Slot14)(HWA_VIRTUAL_ADAPTER* holder, void* a, u32 b, void* c, s32 d, void* e);
    HWA_STATUS (*Slot15)(HWA_VIRTUAL_ADAPTER* holder);
    HWA_STATUS (*VfEnableQueue)(HWA_VIRTUAL_ADAPTER* holder, u32 queue, u32 direction);
    HWA_STATUS (*VfDisableQueue)(HWA_VIRTUAL_ADAPTER* holder, u32 queue, u32 direction);
    HWA_STATUS (*VfAllocateTransmitResources)(HWA_VIRTUAL_ADAPTER* holder, u32 count, u64 value);
    HWA_STATUS (*VfAllocateTransmitResourcesPerQueue)(HWA_VIRTUAL_ADAPTER* holder, u32 count, u64 value,
                                                      u32 queue);
    HWA_STATUS (*VfAllocateReceiveResources)(HWA_VIRTUAL_ADAPTER* holder, u32 count, u64 value);
    HWA_STATUS (*VfAllocateReceiveResourcesPerQueue)(HWA_VIRTUAL_ADAPTER* holder, u32 count, u64 value,
                                                     u32 queue);
    HWA_STATUS (*VfFreeTransmitResources)(HWA_VIRTUAL_ADAPTER* holder);
    HWA_STATUS (*VfFreeTransmitResourcesPerQueue)(HWA_VIRTUAL_ADAPTER* holder, u32 queue);
    HWA_STATUS (*VfFreeReceiveResources)(HWA_VIRTUAL_ADAPTER* holder);
    HWA_STATUS (*VfFreeReceiveResourcesPerQueue)(HWA_VIRTUAL_ADAPTER* holder, u32 queue);
    // 26: receives only the output
    HWA_STATUS (*GetValue)(u32* value);
    // 27-28: the adapter's own handle
    HWA_STATUS (*PreserveFeatureConfiguration)(HWA_ADAPTER_HANDLE handle, u16* image, u32 words);
    HWA_PHY_FLASH_PAGE_WRITER WriteAquantiaPhyFlashPage;
};
// clang-format on
static_assert(sizeof(HWA_PRIVATE_FUNCTIONS) == HWA_PRIVATE_FUNCTION_COUNT * sizeof(void*),
              "the private table is 29 entries");

// ---- the operation table --------------------------------------------------------------------------
//
// 386 entries in a fixed order, filled by the adapter's family at initialisation. A NULL entry makes
// the public entry answer 0xC86A0003 ("Not Implemented") unless that entry has a fallback. Every
// entry but UpdateImageChecksum and GetFlashImageType takes the adapter handle first.
#define H HWA_ADAPTER_HANDLE
#define PROGRESS HWA_PROGRESS_CALLBACK
// clang-format off
struct HWA_ADAPTER_FUNCTIONS {
    // 1-10
    HWA_STATUS (*InitializeAdapter)(HWA_DEVICE_LOCATION location, HWA_DEVICE* device,
                                    HWA_ADAPTER_HANDLE* handle, u32 initFlags);
    HWA_STATUS (*ReleaseAdapter)(H handle);
    HWA_STATUS (*StartAdapter)(H handle);
    HWA_STATUS (*StopAdapter)(H handle);
    HWA_STATUS (*ResetAdapter)(H handle);
    HWA_STATUS (*ResetAdapterEx)(H handle, u32 resetType);
    HWA_STATUS (*ResetPhy)(H handle);
    HWA_STATUS (*SetCsrAccessMethod)(H handle, u32 registerMethod, u32 flashMethod);
    HWA_STATUS (*SetAdapterLed)(H handle, BOOLEAN on);
    HWA_STATUS (*InitializeAdminQ)(H handle, u32 entries);
    // 11-20
    HWA_STATUS (*ShutdownAdminQ)(H handle);
    HWA_STATUS (*SendAdminQCmd)(H handle, void* descriptor, u32 descriptorSize, void* buffer, u16 bufferSize,
                                BOOLEAN noWait);
    HWA_STATUS (*CleanAdminQ)(H handle);
    HWA_STATUS (*ReceiveAdminQCmd)(H handle, void* descriptor, u32 descriptorSize, void* buffer,
                                   u32 bufferSize, u16* pending);
    HWA_STATUS (*InitializeControlQ)(H handle, u32 queue, u32 entries);
    HWA_STATUS (*ShutdownControlQ)(H handle, u32 queue);
    HWA_STATUS (*SendControlQCmd)(H handle, u32 queue, void* descriptor, u32 descriptorSize, void* buffer,
                                  u16 bufferSize, BOOLEAN noWait);
    HWA_STATUS (*CleanControlQ)(H handle, u32 queue);
    HWA_STATUS (*ReceiveControlQCmd)(H handle, u32 queue, void* descriptor, u32 descriptorSize, void* buffer,
                                     u32 bufferSize, u16* pending);
    BOOLEAN (*IsControlQSupported)(H handle, u32 queue);
    // 21-30
    void* (*GetRegisterSetAddress)(H handle, u64* physicalAddress);
    HWA_STATUS (*ReadMacRegister32)(H handle, u32 offset, u32* value);
    HWA_STATUS (*ReadMacRegister16)(H handle, u32 offset, u16* value);
    HWA_STATUS (*ReadMacRegister8)(H handle, u32 offset, u8* value);
    HWA_STATUS (*WriteMacRegister32)(H handle, u32 offset, u32 value);
    HWA_STATUS (*WriteMacRegister16)(H handle, u32 offset, u16 value);
    HWA_STATUS (*WriteMacRegister8)(H handle, u32 offset, u8 value);
    u64 (*GetIoBaseAddress)(H handle);
    HWA_STATUS (*ReadMsixTable32)(H handle, u32 dwordIndex, u32* value);
    HWA_STATUS (*WriteMsixTable32)(H handle, u32 dwordIndex, u32 value);
    // 31-40
    u32 (*GetMsixTableSize)(H handle);
    u32 (*GetPhyAddress)(H handle);
    HWA_STATUS (*GetPhyId)(H handle, u32* phyId);
    HWA_STATUS (*ReadPhyRegister16)(H handle, u32 offset, u16* value);
    HWA_STATUS (*ReadPhyRegister16Ex)(H handle, u32 page, u32 offset, u16* value);
    HWA_STATUS (*WritePhyRegister16)(H handle, u32 offset, u16 value);
    HWA_STATUS (*WritePhyRegister16Ex)(H handle, u32 page, u32 offset, u16 value);
    HWA_STATUS (*ReadQzrRegister)(H handle, u32 offset, u32* value);
    HWA_STATUS (*WriteQzrRegister)(H handle, u32 offset, u32 value, u8 lineOverride);
    u8 (*FilterPhyRegisterValue)(H handle, u32 offset, u16* value);
    // 41-50
    HWA_STATUS (*GetExternalPhyFirmwareVersion)(H handle, u16* version);
    HWA_STATUS (*GetPhyFirmwareVersionEx)(H handle, u32 module, void* version);
    HWA_STATUS (*GetPhyFirmwareVersionString)(H handle, u32 module, char* buffer, u64 size);
    HWA_STATUS (*ReadI2CEeprom8)(H handle, u8 byteAddress, u8* value);
    HWA_STATUS (*WriteI2CEeprom8)(H handle, u8 byteAddress, u8 value);
    HWA_STATUS (*ReadI2CByte)(H handle, u8 byteAddress, u8 deviceAddress, u8* value);
    HWA_STATUS (*ReadI2CCombined)(H handle, u16 offset, u16* value, u8 deviceAddress);
    HWA_STATUS (*ReadI2CByteByMdioPort)(H handle, u8 byteAddress, u8 deviceAddress, u8 port, u8* value);
    HWA_STATUS (*WriteI2CByte)(H handle, u8 byteAddress, u8 deviceAddress, u8 value);
    HWA_STATUS (*WriteI2CCombined)(H handle, u16 offset, u16 value, u8 deviceAddress);
    // 51-60
    HWA_STATUS (*ReadAnalogRegister8)(H handle, u32 channel, u32 offset, u8* value);
    HWA_STATUS (*WriteAnalogRegister8)(H handle, u32 channel, u32 offset, u8 value);
    HWA_STATUS (*LoadQzrConfiguration)(H handle);
    HWA_STATUS (*SetQzrGbeMode)(H handle);
    HWA_STATUS (*SetQzrGbeModeEx)(H handle);
    HWA_STATUS (*AllocateTransmitResources)(H handle, u32 count, u32 option);
    HWA_STATUS (*AllocateTxBlastResources)(H handle, u32 queue, void* parameters);
    HWA_STATUS (*AllocateReceiveResources)(H handle, u32 count, u32 option);
    HWA_STATUS (*FreeTransmitResources)(H handle);
    HWA_STATUS (*FreeReceiveResources)(H handle);
    // 61-70
    HWA_STATUS (*FreeReceiveResourcesPerQueue)(H handle, u32 queue);
    HWA_STATUS (*AllocateReceiveResourcesPerQueue)(H handle, u32 first, u32 second);
    HWA_STATUS (*DisableRxQueue)(H handle, u32 queue);
    HWA_STATUS (*SetTransmitUnit)(H handle, BOOLEAN enable);
    HWA_STATUS (*SetReceiveUnit)(H handle, BOOLEAN enable);
    HWA_STATUS (*SetInterrupts)(H handle, BOOLEAN enable);
    HWA_STATUS (*TransmitDataOnQueue)(H handle, u32 queue, void* data, u32 size, void* options);
    HWA_STATUS (*TransmitDataOnQueueAndConfirm)(H handle, u32 queue, void* data, u32 size, u32 timeoutMs,
                                                void* options);
    HWA_STATUS (*TransmitDataAndDescriptorOnQueueAndConfirm)(H handle, u32 queue, void* data, u32 size,
                                                             u32 timeoutMs, void* descriptor, void* options);
    HWA_STATUS (*TransmitDescriptorOnQueue)(H handle, u32 queue, void* descriptor);
    // 71-80
    HWA_STATUS (*ReceiveDataOnQueue)(H handle, u32 queue, void* buffer, u32* length, u32* status);
    HWA_STATUS (*ReceiveDataAndDescriptorOnQueue)(H handle, u32 queue, void* buffer, u32* length,
                                                  void* descriptor, u32* status);
    HWA_STATUS (*GetTransmitResourceCountOnQueue)(H handle, u32 queue, u32* count);
    HWA_STATUS (*GetReceiveResourceCountOnQueue)(H handle, u32 queue, u32* count);
    HWA_STATUS (*TransmitDataAndDescriptorOnQueue)(H handle, u32 queue, void* data, u32 size, void* first,
                                                   void* second);
    u32 (*GetTxMode)(H handle);
    HWA_STATUS (*SetTxMode)(H handle, u32 mode);
    HWA_STATUS (*SetRxDescriptorType)(H handle, u32 type);
    HWA_STATUS (*SetTxDescriptorType)(H handle, u32 type);
    u32 (*GetRxDescriptorType)(H handle);
    // 81-90
    u32 (*GetTxDescriptorType)(H handle);
    HWA_STATUS (*SetResourceCalculationMethod)(H handle, u32 method, BOOLEAN transmit);
    u32 (*GetSupportedResourceCalculationMethods)(H handle, BOOLEAN transmit);
    HWA_STATUS (*ResetLink)(H handle, HWA_LINK_SETTINGS* settings, HWA_LINK_STATE* state);
    HWA_STATUS (*GetLinkState)(H handle, HWA_LINK_STATE* state);
    HWA_STATUS (*GetLinkSettings)(H handle, HWA_LINK_SETTINGS* settings);
    HWA_STATUS (*GetFlowControlPauseTime)(H handle, u32* pauseTime);
    HWA_STATUS (*SetFlowControlPauseTime)(H handle, u16 pauseTime);
    HWA_STATUS (*GetLinkCapabilities)(H handle, u32* capabilities);
    BOOLEAN (*HasLinkStatusChanged)(H handle);
    // 91-100
    HWA_STATUS (*GetYonnFecMode)(H handle, u8 first, u8 second, u32* mode);
    HWA_STATUS (*SetYonnFecMode)(H handle, u8 first, u8 second, u32 mode);
    HWA_STATUS (*ReadAdapterMacAddress)(H handle, u8* macAddress);
    HWA_STATUS (*GetEepromSize)(H handle, u32* sizeInWords);
    HWA_STATUS (*CalculateEepromSizeWord)(H handle, u16* sizeWord);
    HWA_STATUS (*UpdateEepromSizeWord)(H handle, u16* image, u32 words, BOOLEAN* changed);
    HWA_STATUS (*VerifyEepromSizeWord)(H handle);
    BOOLEAN (*IsEepromPresent)(H handle);
    HWA_STATUS (*ReadEeprom16)(H handle, u32 word, u16* value);
    HWA_STATUS (*ReadEepromBuffer16)(H handle, u32 offset, u32 count, u16* buffer);
    // 101-110
    HWA_STATUS (*WriteEeprom16)(H handle, u32 word, u16 value);
    HWA_STATUS (*WriteEepromBuffer16)(H handle, u32 offset, u32 count, u16* buffer);
    HWA_STATUS (*UpdateEepromChecksum)(H handle);
    HWA_STATUS (*VerifyEepromChecksum)(H handle);
    HWA_STATUS (*CalculateEepromChecksum)(H handle, u16* checksum);
    HWA_STATUS (*UpdateManageabilityChecksums)(H handle, u16* image, u32 words, BOOLEAN update);
    u32 (*GetManageabilityChecksumCount)(H handle, u16* image, u32 words);
    HWA_STATUS (*WriteEepromImage)(H handle, u16* image, u32 words, BOOLEAN takeAddresses, u16* currentImage);
    HWA_STATUS (*WriteEepromImageKeepConfig)(H handle, u16* image, u32 words, BOOLEAN writeImage,
                                             u16* currentImage, u32 categoryMask, void* blocks,
                                             u16 blockCount);
    HWA_STATUS (*WriteSharedEepromImage)(H handle, u16* image, u32 words, BOOLEAN takeAddresses,
                                         BOOLEAN takeWords, u16* currentImage);
    // 111-120
    HWA_STATUS (*WriteEepromImageToBuffer)(H handle, u16* image, u32 words, BOOLEAN keepNothing,
                                           u16* destination, s32 destinationWords);
    HWA_STATUS (*ManuallyDetectEeprom)(H handle);
    HWA_STATUS (*EraseEeprom)(H handle);
    HWA_STATUS (*ReadPartNumber)(H handle, u32* partNumber);
    HWA_STATUS (*ReadPartNumberString)(H handle, char* buffer, u32* length);
    HWA_STATUS (*ReadZIzareId)(H handle, u32* id);
    HWA_STATUS (*WriteZIzareId)(H handle, u32 id);
    HWA_STATUS (*GetFlashAddress)(H handle, void** window, u64* physicalAddress);
    HWA_STATUS (*GetFlashSize)(H handle, u32* size);
    HWA_STATUS (*GetFlashId)(H handle, u16* id);
    // 121-130
    HWA_STATUS (*GetFlashPartName)(H handle, char* buffer, u32* length);
    HWA_STATUS (*GetFlashInfoStructure)(H handle, HWA_FLASH_INFO* info);
    u32 (*GetNvmProgrammingMode)(H handle);
    HWA_STATUS (*GetFlashImageType)(void* image, u32 length, u32* type);
    BOOLEAN (*IsFlashModuleSupported)(H handle, u32 module);
    BOOLEAN (*IsFlashModuleSigned)(H handle, u32 module);
    HWA_STATUS (*UpdateImageChecksum)(u8* image);
    HWA_STATUS (*GetFlashModuleSize)(H handle, u32 module, u32* size);
    HWA_STATUS (*GetFlashModuleSizeFromBuffer)(H handle, u32 module, u8* image, u32 length, u32* size);
    HWA_STATUS (*GetModuleFromComboImage)(H handle, u32 module, u8* image, u32 length, u8** moduleData,
                                          u32* moduleSize);
    // 131-140
    HWA_STATUS (*GetFlashModulePointerOffset)(H handle, u32 module, u8* pointerWord);
    HWA_STATUS (*GetFlashModuleOffset)(H handle, u32 module, u32* offset);
    HWA_STATUS (*GetBaseDriverFlashOffset)(H handle, u32* offset);
    HWA_STATUS (*FindPfaSubmoduleOffsetInBuffer)(H handle, u16 type, u16* buffer, u16 words, u32* offset);
    HWA_STATUS (*GetPfaSubmoduleOffset)(H handle, u32 type, u16* image, u32 words, u32* offset);
    HWA_STATUS (*GetPfaSubmoduleSize)(H handle, u32 type, u16* image, u32 words, u32* size);
    HWA_STATUS (*GetPfaSubmoduleList)(H handle, u16* image, u32 words, u32* count, u32* types);
    HWA_STATUS (*ReadFlash32)(H handle, u32 offset, u32* value);
    HWA_STATUS (*ReadFlash16)(H handle, u32 offset, u16* value);
    HWA_STATUS (*ReadFlash8)(H handle, u32 offset, u8* value);
    // 141-150
    HWA_STATUS (*ReadFlashImage)(H handle, void* buffer, u32* length, PROGRESS progress);
    HWA_STATUS (*ReadFlashModule)(H handle, u32 module, u32 offset, u8* buffer, u32 length);
    HWA_STATUS (*FlashWriteEnable)(H handle);
    HWA_STATUS (*FlashWriteDisable)(H handle);
    HWA_STATUS (*WriteFlash32)(H handle, u32 offset, u32 value);
    HWA_STATUS (*WriteFlash16)(H handle, u32 offset, u16 value);
    HWA_STATUS (*WriteFlash8)(H handle, u32 offset, u8 value);
    HWA_STATUS (*EraseFlashImage)(H handle);
    HWA_STATUS (*EraseFlashRegion)(H handle, u32 offset, u32 length);
    HWA_STATUS (*UpdateFlashModule)(H handle, u32 module, u32 offset, u8* image, u32 length);
    // 151-160
    HWA_STATUS (*UpdateFlashModuleChecksum)(H handle, u32 module);
    HWA_STATUS (*WriteFlashImage)(H handle, u8* image, u32 length, PROGRESS progress);
    HWA_STATUS (*WriteFlashImageEx)(H handle, u8* image, u32 length, u32 flags, PROGRESS progress);
    HWA_STATUS (*WriteActivate)(H handle, u32 flags);
    HWA_STATUS (*GetFwLog)(H handle, u16 bufferSize, void* buffer);
    HWA_STATUS (*WriteFlashRegion)(H handle, u8* data, u32 length, u32 offset, PROGRESS progress);
    HWA_STATUS (*WriteFlashRegionEx)(H handle, u8* data, u32 length, u32 offset, u32 flags,
                                     PROGRESS progress);
    HWA_STATUS (*WriteSharedFlashImageEx)(H handle, u8* image, u32 length, u32 flags, PROGRESS progress);
    HWA_STATUS (*Reserved1)(H handle, void* pointer);
    HWA_STATUS (*Reserved2)(H handle, u32 value);
    // 161-170
    HWA_STATUS (*AcquireFlashOwnership)(H handle, BOOLEAN write);
    HWA_STATUS (*ReleaseFlashOwnership)(H handle);
    HWA_STATUS (*VerifyFlash)(H handle, u32 startOffset, u8* image, u32 length, u32* differenceOffset,
                              PROGRESS progress);
    u32 (*GetEepromFlashSize)(H handle);
    HWA_STATUS (*GetFlashVerifyStartOffset)(H handle, u8* image, u32 length, u32* offset);
    HWA_STATUS (*VerifyNvm)(H handle, u8* image, u32 length, s32* result, u32* differenceOffset,
                            PROGRESS progress);
    HWA_STATUS (*VerifyNvmModule)(H handle, u8* image, u32 length, u32 module, u32* differenceOffset,
                                  PROGRESS progress);
    HWA_STATUS (*ValidateImageForUpdate)(H handle, u32 flags, u8* image, u32 length);
    HWA_STATUS (*UpdateMinimalSecurityRevision)(H handle, u64 value);
    HWA_STATUS (*ReadSbOcfabRegister)(H handle, u32 offset, u32 port, u32* value);
    // 171-180
    HWA_STATUS (*WriteSbOcfabRegister)(H handle, u32 offset, u32 port, u32 value);
    HWA_STATUS (*AddUdpTunnel)(H handle, u16 port, u8 type, u8* index);
    HWA_STATUS (*DelUdpTunnel)(H handle, u8 index);
    HWA_STATUS (*OemPostUpdate)(H handle);
    HWA_STATUS (*WriteStatusRegister)(H handle, BOOLEAN unprotect);
    HWA_STATUS (*Reserved3)(H handle);
    HWA_STATUS (*Reserved4)(H handle);
    HWA_STATUS (*Reserved5)(H handle);
    HWA_STATUS (*GetAdapterStatistics)(H handle, void* buffer, u32 length);
    HWA_STATUS (*ClearAdapterStatistics)(H handle);
    // 181-190
    HWA_STATUS (*UpdateTotalPacketCounts)(H handle, BOOLEAN transmit, BOOLEAN receive);
    u32 (*GetHwStatFailures)(H handle);
    BOOLEAN (*Reserved6)(H handle);
    HWA_STATUS (*Reserved7)(H handle);
    HWA_STATUS (*Reserved8)(H handle);
    u32 (*GetPortNumber)(H handle);
    u32 (*GetMediaType)(H handle);
    HWA_STATUS (*GetPhysicalLayer)(H handle, u64* physicalLayer);
    u32 (*GetSfpType)(H handle);
    HWA_STATUS (*GetRxQueueResources)(H handle, void* resources);
    // 191-200
    HWA_STATUS (*GetRxQueueResourcesOnQueue)(H handle, u32 queue, void* resources);
    HWA_STATUS (*GetTxQueueResources)(H handle, void* resources);
    HWA_STATUS (*GetTxQueueResourcesOnQueue)(H handle, u32 queue, void* resources);
    u64 (*GetTransmitBufferAddress)(H handle, u32 index);
    u64 (*GetReceiveBufferAddress)(H handle, u32 index);
    HWA_STATUS (*ReleaseReceiveBuffer)(H handle, u32 index);
    HWA_STATUS (*SetCurrentTxQueue)(H handle, u32 queue);
    HWA_STATUS (*SetCurrentRxQueue)(H handle, u32 queue);
    HWA_STATUS (*PrepareTxQueueChange)(H handle);
    u32 (*GetCurrentTxQueue)(H handle);
    // 201-210
    u32 (*GetCurrentRxQueue)(H handle);
    u32 (*GetTransmitQueueCount)(H handle);
    u32 (*GetReceiveQueueCount)(H handle);
    u32 (*GetMaxFilterCount)(H handle, u32 filterType);
    BOOLEAN (*IsQueueEnabled)(H handle, u32 queue, BOOLEAN transmit);
    HWA_STATUS (*GetTransmitBufferSize)(H handle, u32* size);
    HWA_STATUS (*GetReceiveBufferSize)(H handle, u32* size);
    HWA_STATUS (*BlinkAdapterLeds)(H handle, u32 seconds, u32 intervalMs);
    HWA_STATUS (*BlinkAdapterLedsEx)(H handle, u32 duration, u32 rate);
    HWA_STATUS (*LoadPackets)(H handle, u32 queue, u8* packets, u32 totalSize, u32 packetSize, u32* count);
    // 211-220
    HWA_STATUS (*LoadTxBlastPackets)(H handle, void* packet, u32 length);
    HWA_STATUS (*TransmitPackets)(H handle, u32 queue, u64 value, u32 word, s32 number, u32* count);
    HWA_STATUS (*TransmitTxBlast)(H handle, u32 queue, u32* count);
    HWA_STATUS (*SetReceiveAddress)(H handle, u8* address, u32 index);
    HWA_STATUS (*GetReceiveAddress)(H handle, u32 index, u8* address, u32* pool, u8* valid);
    HWA_STATUS (*Reserved9)(H handle);
    HWA_STATUS (*Reserved10)(H handle);
    HWA_STATUS (*Reserved11)(H handle);
    void (*InitializeFunctionTable)(H handle, u32 selector);
    HWA_STATUS (*FamilyOperation1)(H handle, u32 value);
    // 221-230
    HWA_STATUS (*SetPhyAddress)(H handle, u32 address);
    HWA_STATUS (*GetConfigurationByteMap)(H handle, u8* buffer, u32* size);
    HWA_STATUS (*SetConfigurationByteMap)(H handle, u8* buffer, u32* size);
    HWA_STATUS (*ForceAccessToFlashByRegisters)(H handle, u32 selector);
    u32 (*GetFifoSize)(H handle);
    HWA_STATUS (*UpdateMaxPacketSize)(H handle);
    HWA_STATUS (*ReadFifo32)(H handle, u32 dwordIndex, u32* value);
    HWA_STATUS (*WriteFifo32)(H handle, u32 dwordIndex, u32 value);
    HWA_STATUS (*ReadFifo32Ex)(H handle, u32 region, u32 dwordIndex, u32* value);
    HWA_STATUS (*GetFifoBoundaries)(H handle, u32 selector, u32* start, u32* end);
    // 231-240
    HWA_STATUS (*GetMsixInfo)(H handle, u32* vectorMask, u64* tableAddress, u32* tableOffset,
                              u32* capabilityOffset, u8* present);
    HWA_STATUS (*FamilyOperation2)(H handle, u8* value);
    HWA_STATUS (*GetPepNumber)(H handle, u8* pepNumber);
    HWA_STATUS (*ConfigureVxlanUdpPortHandle)(H handle, u16 port);
    HWA_STATUS (*GetMsiInfo)(H handle, u32* capabilityOffset, u8* present);
    HWA_STATUS (*FamilyOperation3)(H handle, void* record);
    HWA_STATUS (*UpdateOffloadCapabilities)(H handle);
    HWA_STATUS (*SetOffloadMode)(H handle, u32 mode);
    BOOLEAN (*IsVlanFilterEnabled)(H handle, u32 vlanId);
    HWA_STATUS (*EnableVlanFiltering)(H handle, BOOLEAN enable);
    // 241-250
    HWA_STATUS (*EnableRss)(H handle, BOOLEAN enable);
    HWA_STATUS (*SetDceArbiterMode)(H handle, BOOLEAN enable, u32* trafficClasses);
    u32 (*GetMsixVectorMask)(H handle);
    u32 (*GetReceiveAddressCount)(H handle);
    BOOLEAN (*FamilyOperation4)(H handle);
    u32 (*GetIpSecSaCount)(H handle);
    HWA_STATUS (*FamilyOperation5)(H handle, u32* value);
    u32 (*GetIpSecUsedSaCount)(H handle);
    HWA_STATUS (*EnableVirtualDevices)(H handle, u32 count, BOOLEAN enable);
    HWA_STATUS (*GetVirtualDeviceLocations)(H handle, HWA_DEVICE_LOCATION* locations, u32* count);
    // 251-260
    HWA_STATUS (*SendMailboxMessage)(H handle, void* message);
    HWA_STATUS (*ReceiveMailboxMessage)(H handle, void* message);
    u32 (*GetModuleNumber)(H handle);
    HWA_STATUS (*SetStoreBadPacket)(H handle, BOOLEAN store);
    HWA_STATUS (*FamilyOperation6)(H handle, u32* value);
    HWA_STATUS (*YonnSetLineLoopback)(H handle, BOOLEAN enable);
    HWA_STATUS (*SetEtherTypeQueueFilter)(H handle, u8 queue, u8 filterIndex, u16 etherType, s32 enable);
    HWA_STATUS (*SetTransmitOffloadContext)(H handle, HWA_TX_OFFLOAD_CONTEXT* context);
    u32 (*GetPacketBufferSize)(H handle);
    HWA_STATUS (*GetPacketBufferPartition)(H handle, u32 selector, u32* transmitSize, u32* receiveSize);
    // 261-270
    HWA_STATUS (*ReadPacketBuffer32)(H handle, u32 dwordIndex, u32* value);
    HWA_STATUS (*GetTransmitDescriptorCountOnQueue)(H handle, u32 queue, u32* count);
    HWA_STATUS (*GetVqpoolQueueLayout)(H handle, u32* pools, u32* queuesPerPool, u8* rssInPool);
    HWA_STATUS (*CheckTimesyncTimestamps)(H handle);
    HWA_STATUS (*SetPromiscuousMode)(H handle, u32 mode);
    HWA_STATUS (*SetAdapterMacAddress)(H handle, u32 index, u8* address);
    HWA_STATUS (*SetInterruptThrottling)(H handle, u32 vector, u32 interval);
    u32 (*GetNumOfSupportedVfs)(H handle);
    HWA_STATUS (*GetRssHwSpecs)(H handle, u32* queueCount, u32* tableSize);
    HWA_STATUS (*SetupRss)(H handle, BOOLEAN enable);
    // 271-280
    u32 (*GetRssRedirectionTableEntry)(H handle, u32 index);
    BOOLEAN (*IsReceiveAddressSet)(H handle, u8* address, u32 pool);
    u32 (*GetLinkMode)(H handle);
    HWA_STATUS (*SetLinkMode)(H handle, u32 mode);
    HWA_STATUS (*GetSupportedLinkMode)(H handle, u32* modes, u32* count);
    HWA_STATUS (*EnableRxFcoeFiltering)(H handle, BOOLEAN enable);
    HWA_STATUS (*SetFcoeLegacyMode)(H handle, BOOLEAN legacy);
    HWA_STATUS (*ReadMacAddressFromEeprom)(H handle, u32 index, u8* address);
    HWA_STATUS (*WriteMacAddressToEeprom)(H handle, u32 index, u8* address);
    HWA_STATUS (*ReadMacAddressByIndex)(H handle, u32 type, u8* address, u32 index);
    // 281-290
    HWA_STATUS (*WriteMacAddressByIndex)(H handle, u32 type, u8* address, u32 index);
    HWA_STATUS (*WriteIndirectRegister32)(H handle, u32 offset, u32 value);
    HWA_STATUS (*ReadIndirectRegister32)(H handle, u32 offset, u32* value);
    HWA_STATUS (*GetNvmVersionString)(H handle, char* text);
    HWA_STATUS (*GetNvmMapVersionString)(H handle, u16* image, u32 words, char* text);
    HWA_STATUS (*GetOromVersionString)(H handle, char* text);
    BOOLEAN (*FamilyOperation7)(H handle, u32 wordOffset);
    HWA_STATUS (*GetTimesyncSystemTime)(H handle, u64* time);
    HWA_STATUS (*GetTxTimestamp)(H handle, u64* timestamp);
    HWA_STATUS (*GetRxTimestamp)(H handle, u64* timestamp);
    // 291-300
    HWA_STATUS (*ClearTxTimestamp)(H handle);
    HWA_STATUS (*ClearRxTimestamp)(H handle);
    HWA_STATUS (*GetRxTimestampSequenceId)(H handle, u16* sequenceId);
    HWA_STATUS (*AdjustTimesyncFrequency)(H handle, u64 interval, s64 meanOffset);
    HWA_STATUS (*UpdateTimesyncTargetTime)(H handle);
    HWA_STATUS (*SetTimesyncIncrement)(H handle, HWA_TIME_VALUE clockPeriod);
    HWA_STATUS (*AdjustTimesyncSystemTime)(H handle, s64 delta);
    HWA_STATUS (*SetWakeUpFilters)(H handle, u32 filters);
    HWA_STATUS (*ClearWakeUpStatus)(H handle);
    HWA_STATUS (*GetWakeUpStatus)(H handle, u32* status);
    // 301-310
    HWA_STATUS (*GetCtsTagSettings)(H handle, u32 tagType, u32* first, u32* second, u32* bit0, u32* bit1,
                                    u32* bit2);
    HWA_STATUS (*SetCtsTagMode)(H handle, BOOLEAN mode);
    HWA_STATUS (*SetCtsTagSettings)(H handle, u32 tagType, u32 settings);
    BOOLEAN (*CheckCsrAccessViaIo)(H handle);
    HWA_STATUS (*SetEeeSetting)(H handle, u32 setting, u32 value);
    HWA_STATUS (*GetEeeSetting)(H handle, u32 setting, u32* value);
    HWA_STATUS (*FamilyOperation8)(H handle, u32* value);
    HWA_STATUS (*SetDefaultEeeSettings)(H handle);
    HWA_STATUS (*EnableEee)(H handle, BOOLEAN enable);
    HWA_STATUS (*EnableK1)(H handle, BOOLEAN enable);
    // 311-320
    HWA_STATUS (*SetFifoTestMode)(H handle, BOOLEAN enable);
    HWA_STATUS (*SetJumboFramesWorkaround)(H handle, BOOLEAN enable);
    HWA_STATUS (*CheckOverheating)(H handle, u8* overheated);
    HWA_STATUS (*ReloadExternalPhyFirmware)(H handle);
    HWA_STATUS (*FamilyOperation9)(H handle, u32* value);
    HWA_STATUS (*LoadFirmware)(H handle, u8* image, u32 length);
    HWA_STATUS (*GetFirmwareVersion)(H handle, void* version);
    HWA_STATUS (*GetFirmwareStatus)(H handle, void* status);
    HWA_STATUS (*GetFirmwareRecoveryMode)(H handle, u32* mode);
    BOOLEAN (*IsPhyResetBlocked)(H handle);
    // 321-330
    HWA_STATUS (*DetectOtp)(H handle);
    HWA_STATUS (*IsOtpAvailable)(H handle, BOOLEAN* available);
    HWA_STATUS (*GetOtpSize)(H handle, u32* size);
    HWA_STATUS (*ReadOtp)(H handle, u8* data, u32* dataLength, u8* lockBits, u32* lockBitLength);
    HWA_STATUS (*WriteOtp)(H handle, u8* data, u32* dataLength, u8* lockBits, u32* lockBitLength);
    HWA_STATUS (*WriteOtpFallback)(H handle, u8* data, u32* dataLength);
    HWA_STATUS (*ReadOtp32)(H handle, u32 address, u32* value);
    HWA_STATUS (*WriteOtp32)(H handle, u32 address, u32 value);
    HWA_STATUS (*GetOtpLockBit)(H handle, u32 index, u8* locked);
    HWA_STATUS (*SetOtpLockBit)(H handle, u32 index, u8 state);
    // 331-340
    HWA_STATUS (*GetOtpProtectionStatus)(H handle, u32* status);
    HWA_STATUS (*GetAvailableOtpSize)(H handle, u32* size);
    HWA_STATUS (*ReadThermalData)(H handle, void* data);
    HWA_STATUS (*BypassOperation1)(H handle, u32 eventType, u32 action);
    HWA_STATUS (*BypassOperation2)(H handle, u32 timeoutCode);
    HWA_STATUS (*BypassOperation3)(H handle, u8 enable);
    HWA_STATUS (*BypassOperation4)(H handle, u32 eventType, u32* action);
    HWA_STATUS (*BypassOperation5)(H handle, u8* enabled, u32* timeoutCode);
    HWA_STATUS (*ClearBypassLog)(H handle);
    HWA_STATUS (*ReadAltRam32)(H handle, u32 address, u32* value);
    // 341-350
    HWA_STATUS (*WriteAltRam32)(H handle, u32 address, u32 value);
    HWA_STATUS (*ReadAltRam)(H handle, u32 address, u32 length, u8* buffer);
    HWA_STATUS (*WriteAltRam)(H handle, u32 address, u32 length, u8* buffer);
    HWA_STATUS (*GetAltRamSize)(H handle, u32* size);
    HWA_STATUS (*AcquirePhyFlashOwnership)(H handle);
    HWA_STATUS (*ReleasePhyFlashOwnership)(H handle);
    HWA_STATUS (*WritePhyFlash8)(H handle, u32 offset, u8 value);
    HWA_STATUS (*WritePhyFlash16)(H handle, u32 offset, u16 value);
    HWA_STATUS (*WritePhyFlash32)(H handle, u32 offset, u32 value);
    HWA_STATUS (*WritePhyFlashImage)(H handle, u8* image, u32 length, u8 option, PROGRESS progress);
    // 351-360
    HWA_STATUS (*ReadPhyFlash8)(H handle, u32 offset, u8* value);
    HWA_STATUS (*ReadPhyFlash16)(H handle, u32 offset, u16* value);
    HWA_STATUS (*ReadPhyFlash32)(H handle, u32 offset, u32* value);
    HWA_STATUS (*ReadPhyFlashImage)(H handle, u8* buffer, u32 length, PROGRESS progress);
    HWA_STATUS (*ErasePhyFlash)(H handle);
    HWA_STATUS (*DetectPhyFlash)(H handle, HWA_PHY_FLASH_INFO* info);
    HWA_STATUS (*UploadPhyFirmwareModule)(H handle, u32 module, u8* buffer, u32 size, u64 value);
    HWA_STATUS (*Reserved12)(H handle, u32 value, void* first, void* second);
    HWA_STATUS (*WritePhyEeprom8)(H handle, u32 offset, u8 value);
    HWA_STATUS (*WritePhyEepromImage)(H handle, u8* image, u32 length, u8 option, PROGRESS progress);
    // 361-370
    HWA_STATUS (*ReadPhyEeprom8)(H handle, u32 offset, u8* value);
    HWA_STATUS (*ReadPhyEepromImage)(H handle, u8* buffer, u32 length, PROGRESS progress);
    HWA_STATUS (*ErasePhyEeprom)(H handle);
    HWA_STATUS (*DetectPhyEeprom)(H handle, HWA_PHY_EEPROM_INFO* info);
    BOOLEAN (*FamilyOperation10)(H handle);
    HWA_STATUS (*ReadNvmConfigEx)(H handle, u32 id, void* buffer, u16 size, u16* count);
    HWA_STATUS (*WriteNvmConfigEx)(H handle, void* buffer, u16 size, u16 count);
    HWA_STATUS (*WriteNvmConfig)(H handle, void* buffer, u16 size, u16 count);
    HWA_STATUS (*ReadNvmConfig)(H handle, u32 id, void* buffer, u16 size, u16* count);
    HWA_STATUS (*FamilyOperation11)(H handle);
    // 371-380
    BOOLEAN (*IsPhyIdNvmSupported)(H handle);
    HWA_STATUS (*WritePhyIdNvmByte)(H handle, u32 offset, u8 value);
    HWA_STATUS (*ReadPhyIdNvmByte)(H handle, u32 offset, u8* value);
    HWA_STATUS (*WritePhyIdNvmImage)(H handle, u8* image, u32 length, u64 value);
    HWA_STATUS (*ReadPhyIdNvmImage)(H handle, u8* buffer, u32 length, u64 value);
    HWA_STATUS (*GetFecCapabilities)(H handle, u32* capabilities);
    HWA_STATUS (*GetFecMode)(H handle, u32* mode);
    HWA_STATUS (*SetFecMode)(H handle, u32 mode);
    HWA_STATUS (*AcquirePhyInterfaceOwnership)(H handle);
    HWA_STATUS (*ReleasePhyInterfaceOwnership)(H handle);
    // 381-386
    HWA_STATUS (*GetDriverStatus)(H handle, void* buffer, u32* size);
    HWA_STATUS (*WriteOvexPackage)(H handle, u8* buffer, u32 size);
    HWA_STATUS (*ReadOvexPackageSelected)(H handle, u8* buffer, u32 size);
    HWA_STATUS (*GetOvexPackageInfo)(H handle, void* info);
    HWA_STATUS (*GetOvexPackageInfoFromBuffer)(H handle, u8* buffer, u32 size, void* info);
    HWA_STATUS (*TestOvexPackage)(H handle, u8* buffer, u32 size);
};
// clang-format on
#undef H
#undef PROGRESS
static_assert(sizeof(HWA_ADAPTER_FUNCTIONS) == HWA_ADAPTER_FUNCTION_COUNT * sizeof(void*),
              "the operation table is exactly 386 entries");

// ---- filling an operation table from partial records ----------------------------------------------
//
// A family fills its table from partial records: HWA_ADAPTER_FUNCTIONS values written with designated
// initialisers, which name the slots they fill and leave every other slot empty. A record is stored
// slot by slot, so that several records build one table and a later record replaces only the slots it
// names. A group of slots (to empty, or to keep) is a list of slot numbers, HWA_OPERATION_SLOT(name).

// The number of a slot of the operation table.
#define HWA_OPERATION_SLOT(name) static_cast<u16>(offsetof(HWA_ADAPTER_FUNCTIONS, name) / sizeof(void*))

// A named group of slots.
struct HWA_OPERATION_GROUP {
    const u16* Slots;
    u32 Count;
};
// A group from an array of slot numbers.
// clang-format off
#define HWA_OPERATION_GROUP_OF(slots) HWA_OPERATION_GROUP{(slots), sizeof(slots) / sizeof((slots)[0])}
// clang-format on

// Stores every non-empty slot of `record` into `table`; the other slots of `table` keep what they hold.
// Nothing happens when either is NULL.
void _HwaApplyOperationRecord(HWA_ADAPTER_FUNCTIONS* table, const HWA_ADAPTER_FUNCTIONS* record);
// Empties the slots of `table` that `group` names; slot numbers from HWA_ADAPTER_FUNCTION_COUNT up name
// nothing. Nothing happens when either is NULL.
void _HwaClearOperationGroup(HWA_ADAPTER_FUNCTIONS* table, const HWA_OPERATION_GROUP* group);
// Empties every slot of `table` but those `group` names (a NULL group names none).
void _HwaClearOperationsExceptGroup(HWA_ADAPTER_FUNCTIONS* table, const HWA_OPERATION_GROUP* group);

// ---- the operation-table fill: rows run in order ----------------------------------------------------
//
// A family's fill is a list of rows run top to bottom, each {condition, slots emptied, partial record,
// note}, written with designated initialisers in the order they run:
//
//     constexpr HWA_FILL_ROW kFill[] = {
//         {.Applies = _HwaFillAlways, .Store = &kAdapterOperations},
//         {.Applies = Has<CAP_X>, .Store = &kXOperations},
//         {.Applies = _HwaFillPortRoute, .Store = &_HwaPortRegisterRoute},
//     };
//     const HWA_FILL_CONTEXT context = {adapter, mac, flags, 0};
//     _HwaApplyFill(&adapter->Functions, &context, HWA_FILL_OF(kFill));
//
// A row whose condition holds empties the slots its group names, stores the non-empty slots of its
// record and prints its note; a later row replaces what an earlier one stored in the same slots. The
// conditions are the family's own (its capability table, its devices) beside the shared ones below.

struct HWA_ADAPTER_STRUCTURE;

// What a condition looks at.
struct HWA_FILL_CONTEXT {
    HWA_ADAPTER_STRUCTURE* Adapter; // NULL when a family installs a group of rows on its own
    u32 Mac;                        // the adapter's MAC type as the family's conditions read it
    u32 Flags;                      // the init flags of this run, or the selector a refill builds
    u32 Family;                     // a value of the family's own (module 0: the NVM programming mode)
};

typedef BOOLEAN (*HWA_FILL_CONDITION)(const HWA_FILL_CONTEXT* context);

// One row. Clear, Store and Note may be NULL; Applies may not.
struct HWA_FILL_ROW {
    HWA_FILL_CONDITION Applies;
    const HWA_OPERATION_GROUP* Clear; // emptied first
    const HWA_ADAPTER_FUNCTIONS* Store;
    const char* Note; // printed with debug mask HWA_DEBUG_INIT when the row applies
};

// A list of rows.
struct HWA_FILL {
    const HWA_FILL_ROW* Rows;
    u32 Count;
};
// clang-format off
#define HWA_FILL_OF(rows) HWA_FILL{(rows), sizeof(rows) / sizeof((rows)[0])}
// clang-format on

// Runs the rows of `fill` in order on `table`. Nothing happens when the table or the context is NULL.
void _HwaApplyFill(HWA_ADAPTER_FUNCTIONS* table, const HWA_FILL_CONTEXT* context, HWA_FILL fill);

// Conditions every family shares. The register routes read the route bits of the context's flags
// (HWA_INIT_FLAG_ROUTE_*): memory map when neither is set, the configuration window when it alone is
// set, I/O ports when the port bit is set. A family whose route has a further condition (a MAC type that
// has the window) writes its own condition that asks the shared one.
BOOLEAN _HwaFillAlways(const HWA_FILL_CONTEXT* context);
BOOLEAN _HwaFillMemoryRoute(const HWA_FILL_CONTEXT* context);
BOOLEAN _HwaFillConfigWindowRoute(const HWA_FILL_CONTEXT* context);
BOOLEAN _HwaFillPortRoute(const HWA_FILL_CONTEXT* context);

// ---- the adapter object -----------------------------------------------------------------------------
//
// Allocated zero-filled by _HwaAllocateAdapterStructure. Fields marked "family" belong to the family
// that initialised the adapter; the others are the library's.
// The kind of NVM behind an adapter's external PHY (its ExternalPhyKind, HwaGetExternalPhyKind).
#define HWA_EXTERNAL_PHY_NVM_NONE 0u
#define HWA_EXTERNAL_PHY_NVM_EEPROM 1u
#define HWA_EXTERNAL_PHY_NVM_FLASH 2u

struct HWA_ADAPTER_STRUCTURE {
    u64 MacType;              // HWA_MAC_TYPE in the low 32 bits; 0 until the family sets it
    BOOLEAN Started;          // family: set by its start, cleared by stop, reset and release
    BOOLEAN Stopped;          // family: set by its initialise and stop, cleared by start
    u32 StoredMediaType;      // 0 copper, 1 fiber, 3 SerDes
    u64 Signature;            // _HwaGetHandleSignature of this object
    HWA_INIT_FLAGS InitFlags; // exactly as the caller gave them

    void* RegisterWindow; // family: mapped CSR BAR
    u64 RegisterWindowPhysical;
    u32 RegisterSpaceBytes; // family: set at open; the shared register accessors allow no access past it
    // family: asks a register that never reads all ones on a live device: 0, or HWA_CANNOT_ACCESS_REGISTERS
    // once the device stopped decoding and reads all ones everywhere (_HwaDeviceAnswers). NULL: none.
    HWA_ANSWER_CHECK DeviceAnswers;
    void* MsixWindow;       // family: BAR holding the MSI-X table; NULL when not mapped
    u64 MsixWindowPhysical;
    void* SecondRegisterWindow; // family: the switch-host family's second register BAR
    u64 SecondRegisterWindowPhysical;
    u64 IoBase; // first I/O-port resource, 0 when none

    HWA_OTP_INFO OtpInfo;
    HWA_FLASH_INFO FlashInfo;
    void* FamilyRecord; // family: the family's adapter interface record

    HWA_DEVICE_LOCATION Location;
    u16 VendorId;
    u16 DeviceId;
    u16 SubsystemVendorId;
    u16 SubsystemId;
    u8 RevisionId;
    BOOLEAN PciXMode; // family
    HWA_LINK_SETTINGS LinkSettings;
    HWA_OS_DEVICE_DETAILS* OsDetails;
    s32 DriverlessConnection; // -1 none; used only in driverless mode

    HWA_ADAPTER_FUNCTIONS Functions;

    HWA_EEPROM_INFO EepromInfo; // family: filled when the EEPROM size is read
    u32 ResetDelay;             // milliseconds slept after resets when non-zero
    void* FamilyPointer;        // family: the gigabit family's block
    HWA_EVENT_CALLBACK EventCallbacks[HWA_EVENT_CALLBACK_COUNT];
    u32 MaxPacketSize; // family
    HWA_TX_BUFFER_POOL TxBufferPool;
    u32 TxResourceMethod;
    u32 RxResourceMethod;
    u32 ToolsQueueReferences; // family: 40- and 100-gigabit tools queue
    HWA_TX_OFFLOAD_CONTEXT TxOffloadContext;
    u32 OffloadCapabilities;
    u32 OffloadMode;
    BOOLEAN OffloadModeRefused; // family: SetOffloadMode refused the mode before switching anything
    u32 TsoMss;
    u32 OffloadTestData[55]; // 220 bytes
    HWA_IPSEC_CONFIG IpSecConfig;
    HWA_FIVE_TUPLE_FILTER_CONFIG FiveTupleConfig;
    HWA_VQPOOL_CONFIG VqpoolConfig;
    HWA_STREAMSORT_FILTER_CONFIG StreamsortConfig;
    HWA_TIMESYNC_CONFIG TimesyncConfig;

    // family: set by the virtual-function initialise
    BOOLEAN IsVirtual;
    u32 VirtualFunctionNumber;
    HWA_DEVICE_LOCATION ParentLocation;
    void* ParentAdapter;
    u32 VirtualCounterWraps[4]; // wrap counts extending the VF's 32-bit statistics to 64 bits

    void* UserContext;
    BOOLEAN PreservePacketBufferAllocation;
    u32 PciIoAddressRegister; // configuration dword of the window's address register
    u32 PciIoDataRegister;    // configuration dword of the window's data register
    u32 PciIoEnableBit;
    HWA_SPIN_LOCK PciIoLock;
    HWA_PRIVATE_FUNCTIONS* PrivateFunctions;

    u32 ExternalPhyState; // family: 40-gigabit external PHY information
    u8 ExternalPhyFlag1;
    u8 ExternalPhyFlag2;
    u32 ExternalPhyKind; // family: HWA_EXTERNAL_PHY_NVM_*
    HWA_PHY_FLASH_INFO PhyFlashInfo;
    HWA_PHY_EEPROM_INFO PhyEepromInfo;
    u32 ExternalPhyAddress; // family
    u8 PhyIdNvmByte1;       // family: 40-gigabit PHY-id NVM configuration
    u8 PhyIdNvmByte2;
    u32 PhyIdNvmWord;
    u8 PhyIdNvmByte3;
    BOOLEAN PhyInterfaceOwnershipHeld;
    BOOLEAN SidebandAccess;     // set by the families' initialise
    u32 DefaultTransmitMode;    // family: switch-host transmit mode
    BOOLEAN ExclusiveResources; // the operating system holds the PCI memory resources exclusively
    u8 ControlQueueFlag1;       // family: 100-gigabit admin command path
    u8 ControlQueueFlag2;
    u32 LastRssHash; // family: the hash of the last received packet that had a receive-side-scaling type
    // family: the bypass adapters' set-up marks the adapter and names the controller's three pins
    u8 BypassMarker;
    HWA_BYPASS_PIN BypassPins[3];
    // family: the page writer of the external-PHY flash driver the family installed, which the private
    // page-write dispatcher falls back to (_HwaPrivWriteAquantiaPhyFlashPage, device_priv_i.h)
    HWA_PHY_FLASH_PAGE_WRITER PhyFlashPageWriter;
};

// ---- handle table, handle checks and conversions --------------------------------------------------------

// _HwaClearAdapterHandleTable, which empties the table at library start, is declared in hwaupcalls.h.
// The entry at 'index' (0..127), NULL when free or out of range.
HWA_ADAPTER_HANDLE _HwaGetAdapterHandleTableEntry(u32 index);

// Takes the first free entry for a new zero-filled object with its private table and a copy of the
// location. 0 with the object; 0xC86A2002 when all entries are taken; 0 with NULL when the object
// cannot be allocated; 0xC86A2013 when the private table cannot be allocated.
HWA_STATUS _HwaAllocateAdapterStructure(HWA_DEVICE_LOCATION location, HWA_ADAPTER_STRUCTURE** adapter);
// Sets all 386 operation entries to NULL.
void _HwaClearAdapterFunctions(HWA_ADAPTER_STRUCTURE* adapter);
// TRUE when the handle is not NULL and stands in the table. Never dereferences the handle. The file
// and line identify the calling entry.
BOOLEAN _HwaIsAdapterHandleValid(HWA_ADAPTER_HANDLE handle, const char* file, u32 line);
HWA_ADAPTER_STRUCTURE* _HwaHandleToAdapterStructure(HWA_ADAPTER_HANDLE handle);
// 0 for NULL; otherwise the object's address combined with the library's fixed guard mask.
u64 _HwaGetHandleSignature(HWA_ADAPTER_STRUCTURE* adapter);
// FALSE for NULL; TRUE when the object's signature field matches; otherwise prints
// "%s:%d ERROR - Adapter handle is not valid\n" (mask 0x800000) and answers FALSE.
BOOLEAN _HwaIsAdapterHandleSignatureValid(HWA_ADAPTER_STRUCTURE* adapter, const char* file, u32 line);
// The handle check of a family operation: the adapter object of a handle that stands in the table, NULL
// for any other value (never dereferenced).
HWA_ADAPTER_STRUCTURE* _HwaAdapterOf(HWA_ADAPTER_HANDLE handle);

// ---- register access and routes ------------------------------------------------------------------------
//
// A family's registers are reached by one of three routes: the register BAR mapped into memory, the I/O
// BAR, or the PCI-configuration window (devicegen_i.h). At open the family stores what its route needs
// in the adapter object before the first register access: RegisterSpaceBytes (the size of its register
// space), RegisterWindow (the mapped BAR, left NULL when it is not mapped) and IoBase (the I/O BAR, 0 for
// none). The accessors below have the operation table's shape; the route records hold them, ready to be
// stored by a fill row. Each access is refused, with nothing read or written and nothing dereferenced:
//   0xC86A2001  a handle not in the handle table
//   1           a read without a value pointer
//   0xC86A8002  no window: RegisterWindow NULL on the memory route, IoBase 0 on the port routes
//   0xC86A2006  an access not wholly inside the register space (offset + width > RegisterSpaceBytes)
// in that order. A family whose own status differs for one of these calls the accessor and changes the
// answer.

// The register of `width` bytes at `offset` inside a window of `spaceBytes`: its address, or 0xC86A8002
// for a NULL window and 0xC86A2006 for an access not wholly inside. For a family with a window of its own
// (a second BAR); the offset is taken wide so that an index scaled to bytes cannot wrap into the window.
HWA_STATUS _HwaLocateRegister(void* window, u32 spaceBytes, u64 offset, u32 width, u8** address);

// The memory route: window + offset.
HWA_STATUS _HwaReadMacRegister32Mapped(HWA_ADAPTER_HANDLE handle, u32 offset, u32* value);
// The memory route as the 100-gigabit families read it: as _HwaReadMacRegister32Mapped, and an offset past
// the space or a register that reads 0xDEADBEEF (the value is still stored) is said under the register,
// memory, initialisation and error subjects, named by `operation` ("Cannot access register 0x%08X - ..."),
// and answered 0xC86A2006.
HWA_STATUS _HwaReadMacRegister32Reported(HWA_ADAPTER_HANDLE handle, u32 offset, u32* value,
                                         const char* operation);
HWA_STATUS _HwaWriteMacRegister32Mapped(HWA_ADAPTER_HANDLE handle, u32 offset, u32 value);
HWA_STATUS _HwaReadMacRegister16Mapped(HWA_ADAPTER_HANDLE handle, u32 offset, u16* value);
HWA_STATUS _HwaWriteMacRegister16Mapped(HWA_ADAPTER_HANDLE handle, u32 offset, u16 value);
HWA_STATUS _HwaReadMacRegister8Mapped(HWA_ADAPTER_HANDLE handle, u32 offset, u8* value);
HWA_STATUS _HwaWriteMacRegister8Mapped(HWA_ADAPTER_HANDLE handle, u32 offset, u8 value);
// The port route through an address/data pair: the offset written to I/O base + 0, the value read or
// written at I/O base + 4. One thread per adapter: the pair is not locked.
HWA_STATUS _HwaReadMacRegister32PortIo(HWA_ADAPTER_HANDLE handle, u32 offset, u32* value);
HWA_STATUS _HwaWriteMacRegister32PortIo(HWA_ADAPTER_HANDLE handle, u32 offset, u32 value);
// The port route of registers that sit in the I/O BAR itself: port I/O base + offset.
HWA_STATUS _HwaReadMacRegister32DirectPort(HWA_ADAPTER_HANDLE handle, u32 offset, u32* value);
HWA_STATUS _HwaWriteMacRegister32DirectPort(HWA_ADAPTER_HANDLE handle, u32 offset, u32 value);
HWA_STATUS _HwaReadMacRegister16DirectPort(HWA_ADAPTER_HANDLE handle, u32 offset, u16* value);
HWA_STATUS _HwaWriteMacRegister16DirectPort(HWA_ADAPTER_HANDLE handle, u32 offset, u16 value);
HWA_STATUS _HwaReadMacRegister8DirectPort(HWA_ADAPTER_HANDLE handle, u32 offset, u8* value);
HWA_STATUS _HwaWriteMacRegister8DirectPort(HWA_ADAPTER_HANDLE handle, u32 offset, u8 value);

// The route records: partial records of the register slots, for a fill row to store.
// 32-bit registers through the mapped window.
extern const HWA_ADAPTER_FUNCTIONS _HwaMappedRegisterRoute;
// 8-, 16- and 32-bit registers through the mapped window.
extern const HWA_ADAPTER_FUNCTIONS _HwaMappedRegisterRouteAllWidths;
// 32-bit registers through the I/O address/data pair.
extern const HWA_ADAPTER_FUNCTIONS _HwaPortRegisterRoute;
// 8-, 16- and 32-bit registers in the I/O BAR itself.
extern const HWA_ADAPTER_FUNCTIONS _HwaDirectPortRegisterRoute;
// 32-bit registers through the PCI-configuration window (_HwaReadMacRegister32ViaIo, devicegen_i.h); the
// family fills the window description first.
extern const HWA_ADAPTER_FUNCTIONS _HwaConfigWindowRegisterRoute;

// ---- register helpers through the device API -------------------------------------------------------------
//
// For a family's and its diagnostics' own sequences: each goes through the public device API (so the
// register trace shows the access), takes any handle the API takes, and looks at no status but says
// what it returns.

// The register's value, 0 when the read fails.
u32 _HwaReadMacReg(HWA_ADAPTER_HANDLE handle, u32 offset);
// The register at the offset as the low half and the one at offset + 4 as the high half.
u64 _HwaReadMacReg64(HWA_ADAPTER_HANDLE handle, u32 offset);
// A write whose status the caller does not need.
void _HwaWriteMacReg(HWA_ADAPTER_HANDLE handle, u32 offset, u32 value);
// Read, clear the bits of `clear`, set those of `set`, write back. A failed read writes nothing and is
// returned; otherwise the write's status.
HWA_STATUS _HwaModifyMacReg(HWA_ADAPTER_HANDLE handle, u32 offset, u32 clear, u32 set);
// A family's SetOffloadMode that refuses a mode before switching any part of it answers through this:
// the adapter then keeps the offload mode it had, which still describes the hardware.
HWA_STATUS _HwaRefuseOffloadMode(HWA_ADAPTER_HANDLE handle, HWA_STATUS status);
// The same for PHY registers: plain (HwaReadPhyRegister16) and paged (HwaReadPhyRegister16Ex). A read
// that fails gives 0.
u16 _HwaReadPhyReg(HWA_ADAPTER_HANDLE handle, u32 reg);
void _HwaWritePhyReg(HWA_ADAPTER_HANDLE handle, u32 reg, u16 value);
HWA_STATUS _HwaModifyPhyReg(HWA_ADAPTER_HANDLE handle, u32 reg, u16 clear, u16 set);
u16 _HwaReadPhyRegEx(HWA_ADAPTER_HANDLE handle, u32 page, u32 reg);
void _HwaWritePhyRegEx(HWA_ADAPTER_HANDLE handle, u32 page, u32 reg, u16 value);
HWA_STATUS _HwaModifyPhyRegEx(HWA_ADAPTER_HANDLE handle, u32 page, u32 reg, u16 clear, u16 set);
// Key material: straight through the adapter's register slot, so that no register trace prints it.
// 0 (read) or nothing (write) for a bad handle or an empty slot.
u32 _HwaReadMacRegQuiet(HWA_ADAPTER_HANDLE handle, u32 offset);
void _HwaWriteMacRegQuiet(HWA_ADAPTER_HANDLE handle, u32 offset, u32 value);

// ---- adapter initialisation and release ----------------------------------------------------------------

// 'device' is an HWA_DEVICE, a PCI_DEVICE header image, or NULL.
HWA_STATUS HwaInitializeAdapter(HWA_DEVICE_LOCATION location, void* device, HWA_ADAPTER_HANDLE* handle,
                                HWA_INIT_FLAGS initFlags);
// 0xC86A2001 for a handle not in the table, otherwise 0 once the object is freed.
HWA_STATUS HwaReleaseAdapter(HWA_ADAPTER_HANDLE handle);
// TRUE when the library works without its kernel driver.
BOOLEAN HwaIsDriverlessMode(void);
