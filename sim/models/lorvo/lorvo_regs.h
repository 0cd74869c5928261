// The 100-gigabit controller's registers (offsets in BAR0) and descriptor fields, named once for the
// model and its tests.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "common/lan_descriptors.h"
#include "hwasim/regfile.h"

namespace hwasim::lorvo {

// ---- BAR0 --------------------------------------------------------------------------------------------
inline constexpr std::uint32_t kRegisterBytes = 0x800000;  // the register file
inline constexpr std::uint64_t kFlashWindow = 0x1000000;   // the flash, when exposed, from 16 MiB on
inline constexpr std::uint64_t kMaxFlashBytes = 0x1000000; // what the window can show
inline constexpr std::uint64_t kBar0Bytes = kFlashWindow + kMaxFlashBytes;

// ---- identity and state ------------------------------------------------------------------------------
inline constexpr std::uint32_t kPfNumber = 0x9E880; // bits 2:0 the PF number
inline constexpr Field kPfNumberField{0, 3};
inline constexpr std::uint32_t kPortNumber = 0x1D2400; // + 4 pf: bits 2:0 that PF's port
inline constexpr unsigned kPfCount = 8;
inline constexpr Field kPortNumberField{0, 3};
inline constexpr std::uint32_t kDebugFirmware = 0x75750; // bit 0 a debug firmware runs
inline constexpr std::uint32_t kFirmwareState = 0x83048; // bits 23:16 the firmware's state
inline constexpr Field kFirmwareStateField{16, 8};
inline constexpr std::uint32_t kFirmwareMode = 0xB6134; // bits 1:0 (2: the firmware's fallback image)
inline constexpr Field kFirmwareModeField{0, 2};
inline constexpr std::uint32_t kDcbxStatus = 0x83020; // bits 2:0 the LLDP agent's DCBX state
inline constexpr Field kDcbxStatusField{0, 3};
inline constexpr std::uint32_t kLinkStatus = 0x1E47A0; // bit 30 link up, bits 29:26 speed index
inline constexpr std::uint32_t kLinkUp = 1u << 30;
inline constexpr Field kLinkSpeedField{26, 4};
inline constexpr std::uint32_t kInterruptControl = 0x9DF00; // bit 2 MSI enabled (storage)
// The two device ids of the family's FPGA emulation platforms: the MAC without a PHY behind it.
inline constexpr std::array<std::uint16_t, 2> kFpgaDeviceIds{0xD153, 0xD154};

// Status registers the diagnostics' register test reads: the port's general status (bit 0 the port's MAC
// is out of reset, bit 1 the firmware loaded the port's configuration from a valid bank), the PCI status of
// the function (bit 0 the function is one of the device's valid functions), the device's PCI ids (vendor in
// bits 15:0, device in bits 31:16) and the MAC's receive enable (bit 0 while the MAC is out of reset); and
// the PF's general state, whose bits 3:0 are storage the software owns.
inline constexpr std::uint32_t kPortGeneralStatus = 0xB8100;
inline constexpr std::uint32_t kPortOutOfReset = 1u << 0;
inline constexpr std::uint32_t kPortConfigured = 1u << 1;
inline constexpr std::uint32_t kPfPciStatus = 0x9DA00;
inline constexpr std::uint32_t kPfFunctionValid = 1u << 0;
inline constexpr std::uint32_t kPciIds = 0x9DEC8;
inline constexpr Field kPciIdsVendor{0, 16};
inline constexpr Field kPciIdsDevice{16, 16};
inline constexpr std::uint32_t kMacRxEnable = 0x1E30E0;
inline constexpr std::uint32_t kMacRxEnabled = 1u << 0;
inline constexpr std::uint32_t kPfGeneralState = 0x88000;
inline constexpr std::uint32_t kPfGeneralStateBits = 0xF;

// Queue allocation of the PF: bit 31 valid, first queue from bit 0, last queue from bit 16.
inline constexpr std::uint32_t kTxQalloc = 0x1D2580;
inline constexpr std::uint32_t kRxQalloc = 0x1D2500;
inline constexpr std::uint32_t kQallocValid = 1u << 31;
inline constexpr Field kTxQallocFirst{0, 14};
inline constexpr Field kTxQallocLast{16, 14};
inline constexpr Field kRxQallocFirst{0, 11};
inline constexpr Field kRxQallocLast{16, 11};

// ---- flash state ---------------------------------------------------------------------------------------
inline constexpr std::uint32_t kFlashStatus = 0xB6100;
inline constexpr std::uint32_t kFlashStatusNvmPresent = 1u << 0;
inline constexpr Field kFlashStatusSrExponent{5, 3}; // shadow RAM of 1024 << n bytes
inline constexpr std::uint32_t kFlashStatusBank1Valid = 1u << 8;
inline constexpr std::uint32_t kFlashStatusAltEnabled = 1u << 23;
inline constexpr std::uint32_t kFlashStatusSrReady = 1u << 25;
inline constexpr std::uint32_t kFlashAccess = 0xB6108;
inline constexpr std::uint32_t kFlashAccessNotBlank = 1u << 6;
inline constexpr std::uint32_t kFlashExposure = 0x9DE74;
inline constexpr std::uint32_t kFlashExposed = 1u << 3;

// ---- the SPI flash controller (the register-level route to the flash) -------------------------------------
// A transfer: operation, address and length, then a command word with the start/busy bit; the bit reads set
// while the controller works, then the status tells how it ended and a read's dwords come from the read-data
// register one after the other.
inline constexpr std::uint32_t kSpiCommand = 0xB7020;
inline constexpr std::uint32_t kSpiCommandBusy = 1u << 31;
inline constexpr std::uint32_t kSpiCommandWrite = 1u << 30; // writes and erases
inline constexpr Field kSpiCommandStart{0, 2};              // reads 3 in every command word
inline constexpr std::uint32_t kSpiCommandStartValue = 3;
inline constexpr Field kSpiCommandDwords{8, 22}; // a read's dword count
inline constexpr std::uint32_t kSpiStatus = 0xB7024;
inline constexpr std::uint32_t kSpiStatusError = 1u << 31;
inline constexpr std::uint32_t kSpiStatusSizeMismatch = 1u << 30;
inline constexpr std::uint32_t kSpiOperation = 0xB70F4;
inline constexpr std::uint32_t kSpiOperationRead = 0x11000;
inline constexpr std::uint32_t kSpiOperationWrite = 0x21000;
inline constexpr std::uint32_t kSpiOperationErase = 0x41000;
inline constexpr std::uint32_t kSpiAddress = 0xB70F8;
inline constexpr std::uint32_t kSpiLength = 0xB70FC;
inline constexpr std::uint32_t kSpiWriteData = 0xB7100; // a write's dwords, pushed one after the other
inline constexpr std::uint32_t kSpiReadData = 0xB7300;
// A read or write moves 4 to 64 bytes, whole dwords, within one 64-byte line of the flash; an erase clears
// the 4-KB sector its address lies in and names a length of 16.
inline constexpr std::uint32_t kSpiMinBytes = 4;
inline constexpr std::uint32_t kSpiMaxBytes = 64;
inline constexpr std::uint32_t kSpiLineBytes = 64;
inline constexpr std::uint32_t kSpiEraseLength = 16;
inline constexpr std::uint32_t kSpiFifoDwords = kSpiMaxBytes / 4;

// ---- resets ---------------------------------------------------------------------------------------------
inline constexpr std::uint32_t kResetTrigger = 0xB8190; // bit 0 core, bit 1 global, bit 2 EMP
inline constexpr std::uint32_t kResetTriggerBits = 0x7;
inline constexpr std::uint32_t kResetDelay = 0xB8180;    // bits 5:0 in 100 ms units
inline constexpr std::uint32_t kResetProgress = 0xB8188; // bits 1:0 a global reset in progress
inline constexpr std::uint32_t kResetDone = 0xB6008;     // bits 10:0 the units that came up
inline constexpr std::uint32_t kResetDoneAll = 0x7FF;
inline constexpr std::uint32_t kResetDoneCore = 0x18; // bits 3 and 4: both set once a reset is over
inline constexpr Field kResetDelayField{0, 6};
inline constexpr Field kResetProgressField{0, 2};
inline constexpr std::uint32_t kPfReset = 0x91000; // bit 0 PF software reset, self-clearing
inline constexpr std::uint32_t kResetFlush = 0xB612C;
inline constexpr std::uint32_t kGranularity = 0xB820C; // bits 31:30 the granularity selector

// The side-band gate: access to the side-band targets needs the low byte at 0xFF. The bring-up writes the
// further fabric set-up registers, which are storage.
inline constexpr std::uint32_t kSidebandGate = 0x2300F0;
inline constexpr std::uint32_t kSidebandGateOpen = 0xFF;

// ---- control-queue register sets --------------------------------------------------------------------------
// Every ring has a length register (bits 9:0 entries, bit 31 enable; bits 30:28 further state bits a
// foreign owner may leave set), a head (bits 9:0) and a tail.
inline constexpr std::uint32_t kRingEntriesMask = 0x3FF;
inline constexpr std::uint32_t kRingEnable = 1u << 31;
inline constexpr std::uint32_t kRingHeadMask = 0x3FF;

struct RingRegs {
    std::uint32_t baseLow, baseHigh, length, head, tail;
};
struct QueueRegs {
    const char* name; // the command log's name of the transport
    RingRegs send, receive;
};

// The eight register sets the queue kinds use (the PF AdminQ serves kinds 1 and 4, the sideband set
// kinds 3 and 5). Each is decoded on its own: a command is taken only on the set it was posted to.
enum class Transport : std::uint8_t {
    PfAdminq,
    ToolsAdminq,
    Mailbox,
    Sideband,
    Adminq2,
    Adminq3,
    Queue8,
    Queue9,
    Csr, // the register mailbox
};
inline constexpr std::size_t kRingTransports = 8;
inline constexpr std::size_t kTransports = 9;

inline constexpr std::array<QueueRegs, kRingTransports> kQueueRegs{{
    {"pf-adminq",
     {0x80000, 0x80100, 0x80200, 0x80300, 0x80400},
     {0x80080, 0x80180, 0x80280, 0x80380, 0x80480}},
    {"tools-adminq",
     {0x80040, 0x80140, 0x80240, 0x80340, 0x80440},
     {0x800C0, 0x801C0, 0x802C0, 0x803C0, 0x804C0}},
    {"mailbox",
     {0x22E100, 0x22E180, 0x22E200, 0x22E280, 0x22E300},
     {0x22E380, 0x22E400, 0x22E480, 0x22E500, 0x22E580}},
    {"sideband",
     {0x22FC00, 0x22FC80, 0x22FD00, 0x22FD80, 0x22FE00},
     {0x22FE80, 0x22FF00, 0x22FF80, 0x230000, 0x230080}},
    {"adminq-2",
     {0x80044, 0x80144, 0x80244, 0x80344, 0x80444},
     {0x800C4, 0x801C4, 0x802C4, 0x803C4, 0x804C4}},
    {"adminq-3",
     {0x80048, 0x80148, 0x80248, 0x80348, 0x80448},
     {0x800C8, 0x801C8, 0x802C8, 0x803C8, 0x804C8}},
    {"queue-8",
     {0x2300C0, 0x2300C4, 0x2300C8, 0x2300CC, 0x2300D0},
     {0x2300D4, 0x2300D8, 0x2300DC, 0x2300E0, 0x2300E4}},
    {"queue-9",
     {0x22E638, 0x22E63C, 0x22E640, 0x22E644, 0x22E648},
     {0x22E64C, 0x22E650, 0x22E654, 0x22E658, 0x22E65C}},
}};

// ---- the register mailbox
// ------------------------------------------------------------------------------------
inline constexpr std::uint32_t kCsrBuffer = 0x81000; // 4096 bytes, dword access
inline constexpr std::uint32_t kCsrBufferBytes = 4096;
inline constexpr std::uint32_t kCsrCommand = 0x82000; // eight dwords; the first is also the owner word
inline constexpr std::uint32_t kCsrReply = 0x82020;   // eight dwords, the reply when the done bit comes
inline constexpr std::uint32_t kCsrControl = 0x82040;
inline constexpr std::uint32_t kCsrBusy = 1u << 1;
inline constexpr std::uint32_t kCsrAck = 1u << 2;
inline constexpr std::uint32_t kCsrDone = 1u << 3;
inline constexpr std::uint32_t kCsrEnable = 0x82044; // bit 0 the mailbox is there
inline constexpr std::uint32_t kCsrEnabled = 1u << 0;

// ---- the 32-byte command descriptor
// --------------------------------------------------------------------------
inline constexpr std::size_t kDescBytes = 32;
inline constexpr std::uint16_t kFlagError = 0x0004;
inline constexpr std::uint16_t kFlagLargeBuffer = 0x0200;
inline constexpr std::uint16_t kFlagFirmwareReads = 0x0400;
inline constexpr std::uint16_t kFlagBuffer = 0x1000;
inline constexpr std::size_t kLargeBufferOver = 512;
inline constexpr std::size_t kMaxBuffer = 4096;

// Little-endian fields of a descriptor or a buffer.
inline std::uint16_t Le16(std::span<const std::uint8_t> b, std::size_t at) {
    return std::uint16_t(b[at] | b[at + 1] << 8);
}
inline std::uint32_t Le32(std::span<const std::uint8_t> b, std::size_t at) {
    return std::uint32_t(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t(b[at + 3]) << 24);
}
inline std::uint64_t Le64(std::span<const std::uint8_t> b, std::size_t at) {
    return std::uint64_t(Le32(b, at)) | std::uint64_t(Le32(b, at + 4)) << 32;
}
inline void PutLe(std::span<std::uint8_t> b, std::size_t at, std::uint64_t v, std::size_t bytes) {
    for (std::size_t i = 0; i < bytes; ++i)
        b[at + i] = std::uint8_t(v >> (8 * i));
}

// A descriptor as the model and its tests handle it, and its fields.
using Desc = std::array<std::uint8_t, kDescBytes>;
inline std::uint16_t DescGet16(const Desc& d, std::size_t at) {
    return Le16(d, at);
}
inline std::uint32_t DescGet32(const Desc& d, std::size_t at) {
    return Le32(d, at);
}
inline void DescPut16(Desc& d, std::size_t at, std::uint16_t v) {
    PutLe(d, at, v, 2);
}
inline void DescPut32(Desc& d, std::size_t at, std::uint32_t v) {
    PutLe(d, at, v, 4);
}

// Firmware return codes the model answers with.
inline constexpr std::uint16_t kRetOk = 0;
inline constexpr std::uint16_t kRetNotPermitted = 1;
inline constexpr std::uint16_t kRetNoElement = 2;
inline constexpr std::uint16_t kRetBadOpcode = 3;
inline constexpr std::uint16_t kRetIoError = 5;       // the NVM commands on a flash without a valid bank
inline constexpr std::uint16_t kRetOutOfMemory = 9;   // bytes 20-23 name the element count needed
inline constexpr std::uint16_t kRetAccessDenied = 10; // an NVM command without the NVM resource's access
inline constexpr std::uint16_t kRetBusy = 12;         // bytes 20-23 name the holder's remaining time
inline constexpr std::uint16_t kRetExists = 13;
inline constexpr std::uint16_t kRetInvalidArgument = 14;
inline constexpr std::uint16_t kRetNoSpace = 16;
inline constexpr std::uint16_t kRetSidebandFailed = 23;

// Commands the firmware core answers.
inline constexpr std::uint16_t kOpGetVersion = 0x0001;
inline constexpr std::uint16_t kOpQueueShutdown = 0x0003;
inline constexpr std::uint16_t kOpSetPfContext = 0x0004;
inline constexpr std::uint16_t kOpDriverVersion = 0x0002;
inline constexpr std::uint16_t kOpFetchMacAddresses = 0x0107;
inline constexpr std::uint16_t kMacAddressesLanValid = 1u << 4; // reply u16 at 16
inline constexpr std::size_t kMacEntryBytes = 8;                // logical port, type, six address bytes
inline constexpr std::uint16_t kOpStoreMacAddress = 0x0108;

// Firmware resources (0x0008 request, 0x0009 release): id at 16, access at 18, timeout at 20 (in: asked,
// out: granted or the holder's remaining time), the global configuration lock's status at 28.
inline constexpr std::uint16_t kOpRequestResource = 0x0008;
inline constexpr std::uint16_t kOpReleaseResource = 0x0009;
inline constexpr std::uint16_t kResourceNvm = 1;
inline constexpr std::uint16_t kResourceChangeLock = 3;
inline constexpr std::uint16_t kResourceGlobalConfig = 4;
inline constexpr std::uint16_t kGlobalConfigAcquired = 0;
inline constexpr std::uint16_t kGlobalConfigBusy = 1;
inline constexpr std::uint16_t kGlobalConfigDone = 2;

// Capability lists: 32-byte elements {u16 id, u16 version, u32 number, u32 logical id, u32 physical id,
// 16 reserved}; bytes 20-23 of the reply the element count (or, with return code 9, the count needed).
inline constexpr std::uint16_t kOpFunctionCaps = 0x000A;
inline constexpr std::uint16_t kOpDeviceCaps = 0x000B;
inline constexpr std::size_t kCapElementBytes = 32;

// Link and PHY.
inline constexpr std::uint16_t kOpPhyAbilities = 0x0600;
inline constexpr std::uint16_t kOpSetPhyConfig = 0x0601;
inline constexpr std::uint16_t kOpSetMacConfig = 0x0603;
inline constexpr std::uint16_t kOpRestartLink = 0x0605;
inline constexpr std::uint16_t kOpLinkInfo = 0x0607;
inline constexpr std::uint16_t kOpPortWord = 0x0613;
inline constexpr std::uint16_t kOpMacLoopback = 0x0620;
inline constexpr std::uint16_t kOpPhyDebug = 0x0622;
inline constexpr std::uint16_t kOpPhyRegRead = 0x06E2;
inline constexpr std::uint16_t kOpPhyRegWrite = 0x06E3;
inline constexpr std::uint16_t kOpIdentifyLed = 0x06E9;
inline constexpr std::size_t kPhyAbilitiesBytes = 552;
inline constexpr std::size_t kPhyConfigBytes = 24;
inline constexpr std::size_t kLinkInfoBytes = 32;
inline constexpr std::uint8_t kPhyReportModes = 0x06; // byte 18 bits 2:1 (bit 0 the qualified-modules flag)
inline constexpr std::uint8_t kPhyReportActive = 0x02;
inline constexpr std::uint8_t kPhyAutoRestart = 0x20; // configuration capability byte
inline constexpr std::uint8_t kPhyEnableLink = 0x08;  // configuration capability byte
inline constexpr std::size_t kPhyFecOptionsAt = 34;   // abilities byte (configuration byte 22)
inline constexpr std::size_t kConfigFecOptionsAt = 22;
inline constexpr unsigned kPhyTypeHighBits = 20; // the high word's PHY types (bits 0-4 the 100G ones)
// The module on a port's I2C bus: 0x06E2/0x06E3 with the link-topology address {port, 1, 6, 0, 0, 0},
// a byte register (u16 at 22) of its 256-byte map, one data byte.
inline constexpr std::uint8_t kTopologyModuleBus = 1; // address byte 1
inline constexpr std::uint8_t kTopologyModule = 6;    // address byte 2
inline constexpr std::size_t kModuleMapBytes = 256;
inline constexpr std::uint8_t kRestartLinkEnable = 0x04; // 0x0605 byte 18
inline constexpr std::uint16_t kLinkEventsEnable = 0x01; // 0x0607 u16 at 18 (also bit 0 of reply byte 18)
inline constexpr std::uint8_t kLinkInfoUp = 0x01;        // link-info byte, bit 6 media available
inline constexpr std::uint8_t kLinkInfoMedia = 0x40;
inline constexpr std::size_t kPhyRegMaxBytes = 7;

// Alternate RAM, RSS and single commands the firmware takes.
inline constexpr std::uint16_t kOpAltRamWrite = 0x0900;
inline constexpr std::uint16_t kOpAltRamRead = 0x0902;
inline constexpr std::uint16_t kOpAltRam0904 = 0x0904;
inline constexpr std::uint16_t kOpAltRam0906 = 0x0906;
inline constexpr std::uint16_t kOpRssKeySet = 0x0B02;
inline constexpr std::uint16_t kOpRssLutSet = 0x0B03;
inline constexpr std::uint16_t kOpRssKeyGet = 0x0B04;
inline constexpr std::uint16_t kOpRssLutGet = 0x0B05;
inline constexpr std::size_t kRssKeyBytes = 52;
inline constexpr std::uint16_t kRssVsiValid = 0x8000;
inline constexpr std::uint16_t kOpPortSettings = 0x0203;
inline constexpr std::uint16_t kOp02A4 = 0x02A4;
inline constexpr std::uint16_t kOpDebugData = 0xFF08;

// The side-band queue's register command: a 16-byte message (12 for a read) {dest, 0, opcode (1 write),
// 0x40, 0x0F, 0, u16 second address word, u32 address, u32 data}; a read answers its data at bytes 4-7.
inline constexpr std::uint16_t kOpSidebandAccess = 0x0C00;
inline constexpr std::size_t kSidebandMessageBytes = 16;
inline constexpr std::size_t kSidebandReadBytes = 12;

// NVM commands. Read, erase and update: byte offset bits 15:0 at 16 and 23:16 at 18, the flag byte at 19,
// the module type id at 20 (0 the shadow RAM, else a module's pointer word), the length in bytes at 22.
// Checksum: 1 verify or 2 recalculate at 16, the sum answered at 18. Write activate: the flag byte at 19.
// The configuration store: elements {u16 field id, u16 bytes, data padded to an even length}; read flags
// bit 0: every field.
inline constexpr std::uint16_t kOpReadNvm = 0x0701;
inline constexpr std::uint16_t kOpEraseNvm = 0x0702;
inline constexpr std::uint16_t kOpUpdateNvm = 0x0703;
inline constexpr std::uint16_t kOpReadNvmConfig = 0x0704;
inline constexpr std::uint16_t kOpWriteNvmConfig = 0x0705;
inline constexpr std::uint16_t kOpNvmChecksum = 0x0706;
inline constexpr std::uint16_t kOpWriteActivate = 0x0707;
inline constexpr std::uint16_t kOpSaveFactorySettings = 0x0708;
inline constexpr std::uint16_t kOpFirmwareLog = 0xFF11;
inline constexpr std::uint8_t kNvmConfigAll = 0x01;
inline constexpr std::size_t kSectorBytes = 4096;
inline constexpr std::uint8_t kNvmLastCommand = 0x01;  // flag byte (read, update)
inline constexpr std::uint8_t kNvmPreservation = 0x06; // flag byte bits 2:1: 0 none, 0x02 full, 0x06 partial
inline constexpr std::uint8_t kNvmPreserveFull = 0x02;
inline constexpr std::uint8_t kNvmActivateModule14 = 0x08; // write activate
inline constexpr std::uint8_t kNvmActivateModule7 = 0x10;
inline constexpr std::uint8_t kNvmActivateModule13 = 0x20;
inline constexpr std::uint8_t kNvmChecksumVerify = 1;
inline constexpr std::uint8_t kNvmChecksumRecalculate = 2;
inline constexpr std::uint16_t kResourceRead = 1; // the access a resource request asks (u16 at 18)
inline constexpr std::uint16_t kResourceWrite = 2;

// Switch resources and configuration, VSIs.
inline constexpr std::uint16_t kOpGetSwitchConfig = 0x0200;
inline constexpr std::uint16_t kOpAllocResources = 0x0208;
inline constexpr std::uint16_t kOpFreeResources = 0x0209;
inline constexpr std::uint16_t kOpAddVsi = 0x0210;
inline constexpr std::uint16_t kOpUpdateVsi = 0x0211;
inline constexpr std::uint16_t kOpGetVsiParams = 0x0212;
inline constexpr std::uint16_t kOpFreeVsi = 0x0213;
inline constexpr std::size_t kSwitchElementBytes = 6;
inline constexpr unsigned kSwitchElementPort = 0; // element type, bits 15:14 of the first word
inline constexpr unsigned kSwitchElementVsi = 2;
inline constexpr unsigned kSwitchElementInvalid = 3;
inline constexpr std::uint16_t kResourceShared = 0x80;
inline constexpr std::uint16_t kResourceTypeMask = 0x7F;
inline constexpr std::uint16_t kVsiNumberGiven = 0x8000;
inline constexpr std::uint16_t kVsiNumberMask = 0x3FF;
inline constexpr unsigned kVsiCount = 768;
inline constexpr std::size_t kVsiPropertiesBytes = 128;

// The transmit scheduler: the default tree 0x0400 (logical port at byte 16; the branch count back at byte 17;
// branches of 224 bytes: u16 element count at 4, nine 24-byte elements from 8) and the element commands,
// each with a u16 count at 16 (groups or elements) and the count done answered at 18: add 0x0401 (groups
// {u32 parent, u16 n, u16, n elements}, the new TEIDs written back), configure 0x0403 and query 0x0404
// (elements), move 0x0408 (groups {u32 parent, u32 new parent, u16 n, u16, n TEIDs}), suspend 0x0409 and
// resume 0x040A (TEIDs), delete 0x040F (groups {u32 parent, u16 n, u16, n TEIDs}); the port's ETS record
// 0x040E (root TEID at 16; the TC nodes' TEIDs at 32). An element: u32 parent TEID, u32 TEID, type at 8,
// valid sections at 9 (bit 0 generic byte at 10, bit 1 CIR profile and weight at 12, bit 2 EIR at 16,
// bit 3 shared profile at 20), flags at 11.
inline constexpr std::uint16_t kOpDefaultTopology = 0x0400;
inline constexpr std::uint16_t kOpSchedAdd = 0x0401;
inline constexpr std::uint16_t kOpSchedConfig = 0x0403;
inline constexpr std::uint16_t kOpQuerySchedElements = 0x0404;
inline constexpr std::uint16_t kOpSchedMove = 0x0408;
inline constexpr std::uint16_t kOpSchedSuspend = 0x0409;
inline constexpr std::uint16_t kOpSchedResume = 0x040A;
inline constexpr std::uint16_t kOpPortEts = 0x040E;
inline constexpr std::uint16_t kOpSchedDelete = 0x040F;
inline constexpr std::size_t kSchedElementBytes = 24;
inline constexpr std::size_t kSchedBranchBytes = 224;
inline constexpr std::size_t kSchedBranchHeaderBytes = 8;
inline constexpr std::size_t kSchedBranchElements = 9;
inline constexpr std::size_t kSchedGroupHeaderBytes = 8; // add and delete
inline constexpr std::size_t kSchedMoveHeaderBytes = 12;
inline constexpr std::uint8_t kSchedRoot = 1; // element types
inline constexpr std::uint8_t kSchedTc = 2;
inline constexpr std::uint8_t kSchedGeneric = 3;
inline constexpr std::uint8_t kSchedEntryPoint = 4;
inline constexpr std::uint8_t kSchedLeaf = 5;
inline constexpr std::uint8_t kSchedSectionGeneric = 0x1; // valid sections
inline constexpr std::uint8_t kSchedSectionCir = 0x2;
inline constexpr std::uint8_t kSchedSectionEir = 0x4;
inline constexpr std::uint8_t kSchedSectionShared = 0x8;
inline constexpr unsigned kSchedLayers = 9;      // the root's layer 0 to the leaves' layer 8
inline constexpr unsigned kSchedMaxChildren = 8; // of every element above the leaves
inline constexpr std::size_t kPortEtsTcTeidsAt = 32;
inline constexpr std::size_t kPortEtsBytes = 64; // up to the eight TC TEIDs
inline constexpr std::uint32_t kPortEtsNoTc = 0xFFFFFFFF;
inline constexpr unsigned kTrafficClassCount = 8;

// DCB and the LLDP agent: MIB read 0x0A00 (byte 16 bits 1:0 the MIB type, 0 local, 1 remote; the LLDP
// frame in the buffer, the local and remote lengths at 18 and 20), MIB-change events 0x0A01 (byte 16 bit 0:
// off), stop 0x0A05, start 0x0A06, the CEE operational record 0x0A07, the local MIB 0x0A08 (byte 16 its
// type, u16 length at 18), the agent's mode 0x0A09 (byte 16: 1 start; answered running in byte 16), the DCB
// commands 0x0301 (byte 16 echoed), 0x0302 (the mode in byte 16) and 0x0303 (byte 16 the mode, 0 to 2).
inline constexpr std::uint16_t kOpDcb0301 = 0x0301;
inline constexpr std::uint16_t kOpGetDcbMode = 0x0302;
inline constexpr std::uint16_t kOpSetDcbMode = 0x0303;
inline constexpr std::uint16_t kOpLldpGetMib = 0x0A00;
inline constexpr std::uint16_t kOpLldpMibEvents = 0x0A01;
inline constexpr std::uint16_t kOpLldpStop = 0x0A05;
inline constexpr std::uint16_t kOpLldpStart = 0x0A06;
inline constexpr std::uint16_t kOpCeeDcbConfig = 0x0A07;
inline constexpr std::uint16_t kOpLldpSetLocalMib = 0x0A08;
inline constexpr std::uint16_t kOpLldpAgentMode = 0x0A09;
inline constexpr std::size_t kLldpFrameBytes = 1500;
inline constexpr std::size_t kLldpHeaderBytes = 14;
inline constexpr std::size_t kCeeRecordBytes = 32;
inline constexpr unsigned kDcbMaxMode = 2;

// Rate-limit profiles: add 0x0410 (the firmware's profile id written back), query 0x0411, remove 0x0415;
// u16 count at 16, 12-byte records {level (layer + 1), type (0 CIR, 1 EIR, 2 shared), u16 id, u16 burst,
// u16 multiplier, u16 wake-up, u16 encoding}, the count done at 18.
inline constexpr std::uint16_t kOpRlProfileAdd = 0x0410;
inline constexpr std::uint16_t kOpRlProfileQuery = 0x0411;
inline constexpr std::uint16_t kOpRlProfileRemove = 0x0415;
inline constexpr std::size_t kRlProfileBytes = 12;
inline constexpr unsigned kRlProfileTypes = 3;
// Profiles each layer holds of the CIR and EIR types (21 shared ones on every layer).
inline constexpr std::array<std::uint16_t, kSchedLayers> kRlRateProfiles{21,  32,  32,  32,  64,
                                                                         128, 256, 512, 1024};
inline constexpr std::uint16_t kRlSharedProfiles = 21;

// LAN transmit queues: add 0x0C30 (groups at byte 16, below 128; groups {u32 parent TEID, byte n, 3 bytes,
// n 48-byte entries {u16 queue, u16, u32 TEID (written back), 22-byte queue context at 8, 2 bytes, the
// element's sections from 32 (type at 32, valid sections at 33)}}) and disable 0x0C31 (byte 16 flags: bit 3
// always, bit 0 a VF reset; groups at 17; u16 at 18 0x1400 | VF number; groups {u32 parent, byte n, byte,
// n u16 queues} padded to 4 bytes).
inline constexpr std::uint16_t kOpAddTxQueues = 0x0C30;
inline constexpr std::uint16_t kOpDisableTxQueues = 0x0C31;
inline constexpr std::size_t kTxqMaxGroups = 128;
inline constexpr std::size_t kTxqGroupHeaderBytes = 8;
inline constexpr std::size_t kTxqEntryBytes = 48;
inline constexpr std::size_t kTxqContextAt = 8;
inline constexpr std::size_t kTxqContextBytes = 22;
inline constexpr std::size_t kTxqSectionsAt = 32; // bytes 8 to 23 of the leaf's element
inline constexpr std::size_t kTxqDisableHeaderBytes = 6;
inline constexpr std::uint8_t kTxqDisableAlways = 0x08;
inline constexpr std::uint8_t kTxqDisableVfReset = 0x01;
// Fields of the packed transmit-queue context: lowest bit and width.
struct ContextField {
    unsigned lowBit, width;
};
inline constexpr ContextField kTxqBase{0, 57}; // in 128-byte units
inline constexpr ContextField kTxqPort{57, 3};
inline constexpr ContextField kTxqPf{65, 3};
inline constexpr ContextField kTxqVsi{80, 10};
inline constexpr ContextField kTxqCompletionMode{101, 1};
inline constexpr ContextField kTxqCompletionQueue{105, 9};
inline constexpr ContextField kTxqQueue{114, 14};
inline constexpr ContextField kTxqLength{135, 13};
// A field of a packed context (little-endian bit order; widths up to 64).
inline std::uint64_t ContextValue(std::span<const std::uint8_t> image, ContextField f) {
    std::uint64_t v = 0;
    for (unsigned i = 0; i < f.width; ++i) {
        const unsigned bit = f.lowBit + i;
        if (bit / 8 < image.size() && ((image[bit / 8] >> (bit % 8)) & 1u) != 0)
            v |= std::uint64_t{1} << i;
    }
    return v;
}

// ---- the package engine -----------------------------------------------------------------------------------
// Download (0x0C40) and update (0x0C42): one 4096-byte package buffer the firmware reads, sent with its data
// end as its length, byte 16 bit 0 the last buffer; a refused buffer gets the u32 error offset and u32 error
// info written over its first 8 bytes. Upload (0x0C41): a buffer whose section table names the sections the
// firmware fills. Package list (0x0C43): u32 count, 40-byte entries {4 version bytes, 32-byte name, flag
// bytes in NVM, active, active at boot, modified}.
inline constexpr std::uint16_t kOpDownloadPackage = 0x0C40;
inline constexpr std::uint16_t kOpUploadSection = 0x0C41;
inline constexpr std::uint16_t kOpUpdatePackage = 0x0C42;
inline constexpr std::uint16_t kOpPackageList = 0x0C43;
inline constexpr std::uint8_t kPkgLastBuffer = 0x01; // byte 16
inline constexpr std::size_t kPkgBufferBytes = 4096;
inline constexpr std::size_t kPkgBufferHeaderBytes = 4; // u16 section count, u16 data end
inline constexpr std::size_t kPkgSectionEntryBytes = 8; // u32 type, u16 offset, u16 size
inline constexpr std::size_t kPkgMaxSections = 511;
inline constexpr std::uint32_t kPkgMetadataSection = 0x80000000; // a section type bit: the host's metadata
inline constexpr std::size_t kPkgErrorBytes = 8;
inline constexpr std::size_t kPkgListHeaderBytes = 4;
inline constexpr std::size_t kPkgListEntryBytes = 40;
inline constexpr std::size_t kPkgNameBytes = 32;
// The error info of a buffer the firmware refuses for its own reasons (the security errors come as 23-27).
inline constexpr std::uint32_t kPkgErrorNoLock =
    1; // download without the global lock, update without the change lock
inline constexpr std::uint32_t kPkgErrorSectionCount = 2; // offset 0: section count not 1-511
inline constexpr std::uint32_t kPkgErrorDataEnd =
    3; // offset 2: data end not the length, past 4096 or in the table
inline constexpr std::uint32_t kPkgErrorSection =
    4; // the section's table entry: type 0, offset, size or alignment
inline constexpr std::uint32_t kPkgErrorMetadata = 5; // offset 4: a download buffer of the host's metadata
// What the firmware's package list names: the package in its NVM and one the host downloaded.
inline constexpr std::array<std::uint8_t, 4> kPkgNvmVersion{1, 3, 26, 0};
inline constexpr const char* kPkgNvmName = "OVEX DEFAULT PACKAGE";
inline constexpr std::array<std::uint8_t, 4> kPkgLoadedVersion{1, 3, 30, 0};
inline constexpr const char* kPkgLoadedName = "Kestrup test package";
// Written by the host after a download: a 48-bit mask of all ones (storage).
// The packet pipeline's five blocks: section type = the block's base + the table kind (2 packet-type groups,
// 3 VSI groups, 4 profile TCAM, 5 redirection, 6 field vectors). Update sections carry {u16 count, u16 first
// index} and then the entries: a group byte, a u16 VSI group, a 10-byte TCAM key and its profile id, or a
// field vector of the block's words (2 bytes each). Resource types 72 + 8 x block (profile ids) and
// 73 + 8 x block (TCAM entries) are handed out by the host and given back through 0x0209.
inline constexpr std::size_t kPipeBlocks = 5;
inline constexpr std::array<std::uint32_t, kPipeBlocks> kPipeBlockBase{0x0A, 0x14, 0x1E, 0x28, 0x50};
inline constexpr std::array<unsigned, kPipeBlocks> kPipeFieldVectorWords{48, 32, 24, 24, 24};
inline constexpr std::array<unsigned, kPipeBlocks> kPipeTcamEntries{512, 512, 512, 512, 64};
inline constexpr std::array<unsigned, kPipeBlocks> kPipeProfiles{256, 128, 128, 128, 32};
inline constexpr unsigned kPipePacketTypes = 1024;
inline constexpr unsigned kPipeVsis = 768;
inline constexpr std::uint32_t kPipeKindPacketTypes = 2, kPipeKindVsis = 3, kPipeKindTcam = 4,
                               kPipeKindFieldVectors = 6;
inline constexpr std::size_t kPipeSectionHeaderBytes = 4;
inline constexpr std::size_t kPipeTcamKeyBytes = 10;
inline constexpr std::uint16_t kPipeResourceProfileBase = 72, kPipeResourceTcamBase = 73,
                               kPipeResourceStride = 8;
inline constexpr std::uint32_t kPkgMaskLow = 0x20F0FC;
inline constexpr std::uint32_t kPkgMaskHigh = 0x20F108;

// ---- switch rules
// ------------------------------------------------------------------------------------------ Rules go back to
// back in one buffer (flags 0x1400; u16 rule count at 16): add 0x02A0 (the firmware writes each new lookup
// rule's index at its byte 12), update 0x02A1, remove 0x02A2. Each rule opens with a u16 type: 0 lookup Rx
// and 1 lookup Tx {u16 status, u16 recipe, u16 source, u32 action, u16 index, u16 header length (16 on add,
// else 0), the header}, 2 a large action {u16 status, u16 index, u16 actions, u32 each}, 3/4 add/remove VSIs
// of a forwarding list and 5/6 of a VLAN list {u16 status, u16 list id, u16 count, count u16 VSI numbers}. A
// removal's lookup rule comes zeroed but for its recipe, source and index.
inline constexpr std::uint16_t kOpAddRules = 0x02A0;
inline constexpr std::uint16_t kOpUpdateRules = 0x02A1;
inline constexpr std::uint16_t kOpRemoveRules = 0x02A2;
inline constexpr std::uint16_t kRuleLookupRx = 0;
inline constexpr std::uint16_t kRuleLookupTx = 1;
inline constexpr std::uint16_t kRuleLargeAction = 2;
inline constexpr std::uint16_t kRuleListSet = 3;
inline constexpr std::uint16_t kRuleListClear = 4;
inline constexpr std::uint16_t kRuleVlanListSet = 5;
inline constexpr std::uint16_t kRuleVlanListClear = 6;
inline constexpr std::size_t kRuleLookupBytes = 16; // without the header
inline constexpr std::size_t kRuleHeaderBytes = 16;
inline constexpr std::size_t kRuleLargeActionBytes = 8; // without the actions
inline constexpr std::size_t kRuleListBytes = 8;        // without the VSI numbers
inline constexpr std::size_t kRuleIndexAt = 12;
inline constexpr unsigned kRecipes = 64;
// The lookup types (recipes) of the plain rules, and where their match lies in the header: destination
// MAC at 0, ethertype (big-endian) at 12, VLAN id (big-endian) at 14.
// Recipes: 0x0290 adds 64-byte elements (u16 count at +0), 0x0292 reads the recipe named at +2, 0x0291 sets
// a profile's 64-bit recipe set (u16 profile at +0, set at +8), 0x0293 reads it. Element: recipe index at 0,
// recipe set at 4, recipe id at 16 (bit 7 root), five lookup indices at 17, five u16 masks at 22, result
// index at 32, priority at 37. Recipe 1 is the firmware's, the template a host copies.
inline constexpr std::uint16_t kOpAddRecipes = 0x0290;
inline constexpr std::uint16_t kOpAssocRecipes = 0x0291;
inline constexpr std::uint16_t kOpGetRecipes = 0x0292;
inline constexpr std::uint16_t kOpGetProfileRecipes = 0x0293;
inline constexpr std::size_t kRecipeElementBytes = 64;
inline constexpr std::size_t kRecipeSetAt = 4, kRecipeIdAt = 16, kRecipeLookupsAt = 17, kRecipeMasksAt = 22;
inline constexpr std::size_t kRecipePriorityAt = 37;
inline constexpr std::uint8_t kRecipeRoot = 0x80;
inline constexpr std::uint16_t kRecipeTemplate = 1;
inline constexpr std::uint16_t kResourceRecipe = 5;
inline constexpr std::size_t kResourceHeaderBytes = 4; // u16 type, u16 count, then the ids
inline constexpr std::uint16_t kRecipeEthertype = 0;
inline constexpr std::uint16_t kRecipeMac = 1;
inline constexpr std::uint16_t kRecipeMacVlan = 2;
inline constexpr std::uint16_t kRecipePromisc = 3;
inline constexpr std::uint16_t kRecipeVlan = 4;
inline constexpr std::uint16_t kRecipeDefaultVsi = 5;
inline constexpr std::uint16_t kRecipeEthertypeMac = 8;
inline constexpr std::uint16_t kRecipePromiscVlan = 9;
inline constexpr std::uint16_t kRecipePortDefaultVsi = 10;
inline constexpr std::size_t kHeaderMacAt = 0;
inline constexpr std::size_t kHeaderEthertypeAt = 12;
inline constexpr std::size_t kHeaderVlanAt = 14;
inline constexpr std::uint16_t kVlanIdMask = 0x0FFF;
// A lookup rule's single action word: bits 1:0 its kind (0 forward, 1 to a queue, 2 a VLAN rule's
// forward-and-prune or, on another recipe, a large action's index in bits 16:4), bit 2 loopback enable,
// bit 3 LAN enable. Forward: bits 13:4 a VSI number or, with bit 14, a VSI list id; bit 17 valid; bit 18
// with bit 17 and nothing else: drop. Queue: bits 14:4 the queue, bits 17:15 the group's size as a power
// of two (0: one queue). Prune: bits 15 and 16 the directions it prunes.
inline constexpr Field kActionKind{0, 2};
inline constexpr std::uint32_t kActionKindForward = 0;
inline constexpr std::uint32_t kActionKindQueue = 1;
inline constexpr std::uint32_t kActionKindPointer = 2; // prune on a VLAN rule, else a large action
inline constexpr std::uint32_t kActionLoopback = 1u << 2;
inline constexpr std::uint32_t kActionLan = 1u << 3;
inline constexpr Field kActionVsi{4, 10};
inline constexpr std::uint32_t kActionList = 1u << 14;
inline constexpr std::uint32_t kActionValid = 1u << 17;
inline constexpr std::uint32_t kActionDrop = 0x60000; // bits 17 and 18
inline constexpr Field kActionQueue{4, 11};
inline constexpr Field kActionQueueRegion{15, 3};
inline constexpr Field kActionLargeIndex{4, 13};
inline constexpr std::uint32_t kActionPruneRx = 1u << 15;
inline constexpr std::uint32_t kActionPruneTx = 1u << 16;
// A large action's words: the first forwards (bit 16; bits 12:3 the VSI or, with bit 13, the list id), a
// marker is 0x0D then 0x380005 with the marker in bits 18:3, a counter 7 with the counter in bits 9:3.
inline constexpr std::uint32_t kLargeForward = 1u << 16;
inline constexpr std::uint32_t kLargeForwardList = 1u << 13;
inline constexpr Field kLargeForwardId{3, 10};
inline constexpr std::uint32_t kLargeMarkerFirst = 0x0D;
inline constexpr std::uint32_t kLargeMarkerSecond = 0x380005;
inline constexpr Field kLargeMarkerId{3, 16};
inline constexpr std::uint32_t kLargeCounter = 0x7;
inline constexpr Field kLargeCounterId{3, 7};
inline constexpr unsigned kLargeMaxActions = 4;
// Switch resource types the rules use (0x0208/0x0209): VEB and rule counters, the two kinds of VSI list,
// the large actions of 1, 2 and 3-4 actions (one index space).
inline constexpr std::uint16_t kResourceVebCounter = 0;
inline constexpr std::uint16_t kResourceCounter = 1;
inline constexpr std::uint16_t kResourceVsiList = 3;
inline constexpr std::uint16_t kResourceVlanList = 4;
inline constexpr std::uint16_t kResourceLargeAction1 = 10;
inline constexpr std::uint16_t kResourceLargeAction2 = 11;
inline constexpr std::uint16_t kResourceLargeAction4 = 12;

// Rules over a set of VSIs: 0x0260 add or update (u16 at 16 the rule id in bits 5:0 with bit 7 when the
// host names one; u16 at 18 the rule type, bits 2:0: 1 and 2 take a list, 6 and 7 none; u16 at 20 the
// entry count; u16 at 22 the destination VSI; the list: u16 VSI numbers, bit 15 adds, else removes; the
// new id answered at 16), 0x0261 delete (u16 at 16 the id with bit 7; u32 at 20 bit 0 keeps the id).
// 0x0280 sets two 19-bit thresholds (u32 at 16 and 20) and a control word (u32 at 24); 0x0281 reads them.
inline constexpr std::uint16_t kOpVsiSetRule = 0x0260;
inline constexpr std::uint16_t kOpDeleteVsiSetRule = 0x0261;
inline constexpr std::uint16_t kOpSetSwitchThresholds = 0x0280;
inline constexpr std::uint16_t kOpGetSwitchThresholds = 0x0281;
inline constexpr std::uint16_t kVsiSetRuleIdGiven = 0x80;
inline constexpr std::uint16_t kVsiSetRuleIdMask = 0x3F;
inline constexpr unsigned kVsiSetRules = 64;
inline constexpr std::uint16_t kVsiSetEntryAdd = 0x8000;
inline constexpr std::uint16_t kVsiSetEntryVsi = 0x07FF;
inline constexpr std::uint32_t kThresholdMask = 0x7FFFF;

// ---- the LAN data path
// -------------------------------------------------------------------------------------- Registers of the
// PF's queue q (q below kLanQueues): the transmit head (the hardware's), the transmit doorbell, the receive
// queue control (bit 0 the host's enable request, bit 2 the queue runs), the receive tail, a receive queue
// register the host sets to 1, and dword i of the receive queue context.
inline constexpr unsigned kLanQueues = 256;
inline constexpr std::uint32_t kTxHead = 0xE0000;
inline constexpr std::uint32_t kTxDoorbell = 0x2C0000;
inline constexpr std::uint32_t kRxQueueControl = 0x120000;
inline constexpr std::uint32_t kRxQueueRequest = 1u << 0;
inline constexpr std::uint32_t kRxQueueEnabled = 1u << 2;
inline constexpr std::uint32_t kRxTail = 0x290000;
inline constexpr std::uint32_t kRxQueueSetup = 0x292000;
inline constexpr std::uint32_t kRxContext = 0x280000; // + 0x2000 i + 4 q
inline constexpr std::uint32_t kRxContextStride = 0x2000;
inline constexpr unsigned kRxContextDwords = 8;
inline constexpr unsigned kRxContextQueues = 2048;
inline constexpr std::uint32_t kTxEnabled = 0xBC82C; // bit 0 the transmit side runs
// The receive queue context (packed, 8 dwords).
inline constexpr ContextField kRxqHead{0, 13};
inline constexpr ContextField kRxqBase{32, 57}; // in 128-byte units
inline constexpr ContextField kRxqLength{89, 13};
inline constexpr ContextField kRxqBuffer{102, 7}; // in 128-byte units
inline constexpr ContextField kRxqDesc32{116, 1};
inline constexpr ContextField kRxqMaxFrame{174, 14};
inline constexpr std::uint64_t kContextUnit = 128;
// Descriptors: the LAN queue descriptors (common/lan_descriptors.h), under this model's names.
inline constexpr std::size_t kTxDescBytes = common::landesc::kTxBytes;
inline constexpr std::uint64_t kTxDescType = common::landesc::kTxTypeMask;
inline constexpr std::uint64_t kTxDescData = common::landesc::kTxTypeData;
inline constexpr std::uint64_t kTxDescContext = common::landesc::kTxTypeContext;
inline constexpr std::uint64_t kTxDescDone = common::landesc::kTxTypeDone;
inline constexpr std::uint64_t kTxDescEop = common::landesc::kTxEndOfPacket;
inline constexpr std::uint64_t kTxDescReportStatus = common::landesc::kTxReportStatus;
inline constexpr unsigned kTxDescSizeShift = common::landesc::kTxLengthShift;
inline constexpr std::uint64_t kTxDescSizeMask = common::landesc::kTxLengthMask;
inline constexpr std::size_t kRxDescBytes = common::landesc::kRxBytes;
inline constexpr std::size_t kRxDesc32Bytes = common::landesc::kRx32Bytes;
inline constexpr std::uint64_t kRxDescDone = common::landesc::kRxDone;
inline constexpr std::uint64_t kRxDescEop = common::landesc::kRxEndOfPacket;
inline constexpr std::uint64_t kRxDescTag1 = common::landesc::kRxFirstTag;
inline constexpr unsigned kRxDescTag1Shift = common::landesc::kRxFirstTagShift;
inline constexpr unsigned kRxDescErrorShift = common::landesc::kRxErrorShift;
inline constexpr unsigned kRxDescLengthShift = common::landesc::kRxLengthShift;
// The 32-byte form's second tag as dwords: the flag at 16 bit 0, the tag in bits 31:16 of the dword at 20.
inline constexpr std::uint32_t kRxDescTag2 = 1u << 0;
inline constexpr std::size_t kRxDescTag2FlagAt = common::landesc::kRxSecondTagFlagByte;
inline constexpr std::size_t kRxDescTag2At = common::landesc::kRxSecondTagByte - 2;
inline constexpr unsigned kRxDescTag2Shift = 16;
inline constexpr std::size_t kMinFrameBytes = 60; // what the MAC pads a frame to (the check sequence aside)
inline constexpr std::size_t kFcsBytes = 4;

// Transmit completion queues (id below 512): dword i of queue id at 0xF0800 + 0x800 i + 4 id: 0 and 1 the
// ring's address (both 0: the id is free), 2 its length in 64-byte entries, 3 bit 0 the generation the
// next completion carries, 4 the association ((PF & 7) | 0x4000), 6 to 21 the cache of the sixteen
// latest completions. A completion (the ring entry's first dword and a cache word): bits 13:0 the transmit
// queue, bit 15 the generation, bits 28:16 the descriptor index, bits 31:29 the type (1 a data descriptor,
// 2 a context descriptor).
inline constexpr unsigned kCompletionQueues = 512;
inline constexpr std::uint32_t kCqAddressLow = 0xF0800;
inline constexpr std::uint32_t kCqAddressHigh = 0xF1000;
inline constexpr std::uint32_t kCqLength = 0xF1800;
inline constexpr std::uint32_t kCqGeneration = 0xF2000;
inline constexpr std::uint32_t kCqAssociation = 0xF2800;
inline constexpr std::uint32_t kCqCache = 0xF3800; // + 0x800 b
inline constexpr std::uint32_t kCqStride = 0x800;
inline constexpr unsigned kCqCacheWords = 16;
inline constexpr std::uint32_t kCqAssociated = 0x4000;
inline constexpr std::size_t kCqEntryBytes = 64;
inline constexpr Field kCompletionQueue{0, 14};
inline constexpr Field kCompletionGeneration{15, 1};
inline constexpr Field kCompletionIndex{16, 13};
inline constexpr Field kCompletionType{29, 3};
inline constexpr std::uint32_t kCompletionData = 1;
inline constexpr std::uint32_t kCompletionContext = 2;

// Statistics: free-running counters, a 64-bit one in a low/high register pair (high 4 bytes above). Port
// counters at base + 8 port (+ 0x40 for each further one of a group), VSI counters at base + 8 VSI for
// pairs and + 4 VSI for single registers (+ 0x2000 for each further one of a group).
inline constexpr std::uint32_t kStatsPortBlock = 0x380000; // the port counters' block
inline constexpr std::uint32_t kStatsPortBlockBytes = 0x1400;
inline constexpr std::uint32_t kStatRxBytes = 0x380000;
inline constexpr std::uint32_t kStatRxUnicast = 0x381300; // multicast + 0x40, broadcast + 0x80
inline constexpr std::uint32_t kStatTxBytes = 0x380B40;
inline constexpr std::uint32_t kStatTxUnicast = 0x3811C0; // multicast + 0x40, broadcast + 0x80
inline constexpr std::uint32_t kStatRxSizes = 0x380900; // 64, 65-127, ..., 1024-1522, 1523-9522: + 0x40 each
inline constexpr std::uint32_t kStatTxSizes = 0x380B80;
inline constexpr unsigned kStatSizeBuckets = 7;
inline constexpr std::uint32_t kStatGroupStride = 0x40;
inline constexpr std::uint32_t kStatVsiRx = 0x3B0000; // bytes, unicast, multicast, broadcast: + 0x2000 each
inline constexpr std::uint32_t kStatVsiRxDiscards = 0x294C04;
inline constexpr std::uint32_t kStatVsiTxBytes = 0x300000;
inline constexpr std::uint32_t kStatVsiTx = 0x30A000; // unicast, multicast, broadcast: + 0x2000 each
inline constexpr std::uint32_t kStatVsiTxDiscards = 0x312000;
inline constexpr std::uint32_t kStatVsiStride = 0x2000;

} // namespace hwasim::lorvo
