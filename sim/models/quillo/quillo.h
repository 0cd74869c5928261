// "quillo": a 40-gigabit controller driven through its firmware.
//
// BAR0 (64-bit, `register_bar_bytes`: 4, 8 or 16 MiB) holds the 4 MiB register space and, from 8 MiB up,
// the flash window that QUILLO_PCI_BAR_CONTROL describes; BAR3 (64-bit, 32 KiB) the MSI-X table and
// pending bits. Configuration dwords 38 and 39 (bytes 0x98 and 0x9C) are a register window: the
// register offset with bit 31 set in the first, the data in the second.
//
// The firmware core sits behind three admin-queue register sets that it decodes independently (the
// PF's own, the Tools queue of the same PF and the VF side): each is an agent of its own towards the
// firmware (the NVM resource names its owner by set). Commands are read from the send ring by DMA when
// the tail moves, each after its latency, and written back in place; events go into the buffers the
// host posted on the receive ring. The NVM is a flash image (two 64 KB basic banks, each a copy of the
// shadow RAM) of which the firmware keeps the valid bank's copy in RAM as the shadow RAM; updates
// change the shadow RAM and, on the last command of a sequence, are committed into the other bank.
//
// What the registers report comes from the model's state: the timer from the virtual clock, the queue
// lengths' critical bit from the firmware, the blank-flash bit from the flash's banks, the reset status
// from the resets running, the shadow-RAM size from the part's settings.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/bcm_phy.h"
#include "common/cable_tdr.h"
#include "common/cortina_phy.h"
#include "common/flash_chips.h"
#include "common/i2c_bus.h"
#include "common/msix_vectors.h"
#include "common/power_cut.h"
#include "common/refusals.h"
#include "common/yonn_phy.h"
#include "hwasim/model.h"
#include "hwasim/regfile.h"
#include "quillo/quillo_data.h"
#include "quillo/quillo_lan.h"
#include "quillo/quillo_pe.h"

namespace hwasim::quillo {

namespace reg {
// The three admin-queue register sets (see AqRegisterSet).
constexpr std::uint32_t kPfAsqBaseLow = 0x80000;
constexpr std::uint32_t kToolsAsqBaseLow = 0x80040;
constexpr std::uint32_t kToolsAsqBaseHigh = 0x80140;
constexpr std::uint32_t kToolsAsqLength = 0x80240;
constexpr std::uint32_t kVfAsqBaseLow = 0x7C00;

constexpr std::uint32_t kEmulationControl =
    0x78E8C;                                      // bit 0 debug firmware, bit 1 set before an emulation reset
constexpr std::uint32_t kFirmwareState = 0x83048; // bits 23:16 the state code
constexpr std::uint32_t kI2cParams = 0x881AC;     // one per I2C port (4): the bit-bang lines, kept
constexpr std::uint32_t kFreeRunningTimer = 0x881BC; // microseconds, 32 bits
constexpr std::uint32_t kPhyAddressSelect = 0x881C0; // one per MDIO port (4): PHY ports and addresses
constexpr std::uint32_t kMdioCommand = 0x8818C;      // one per MDIO port (4): the frame, bit 30 busy
constexpr std::uint32_t kMdioData = 0x8819C;         // one per MDIO port (4): 15:0 to write, 31:16 read
constexpr std::uint32_t kPfControl = 0x92400;        // bit 0 PF software reset
constexpr std::uint32_t kPfFunctionId = 0x9C000;
constexpr std::uint32_t kToolsAqPf = 0x9C4F8;      // bits 3:0 the PF that uses the Tools queue
constexpr std::uint32_t kNvmUnitsLoaded = 0xB6008; // ULD: bit 3 core, bit 4 global modules ready
constexpr std::uint32_t kNvmGeneral = 0xB6100;     // bits 7:5 SR size exponent, bits 0 and 25 autoload done
constexpr std::uint32_t kFlashId = 0xB6104;        // bits 15:0 the flash id, bytes swapped
constexpr std::uint32_t kFlashAccess = 0xB6108;    // bit 4 request, bit 5 grant, bit 6 valid image
constexpr std::uint32_t kSrControl = 0xB6110;      // SRCTL: bit 31 done, 30 start, 29 write, 28:14 word
constexpr std::uint32_t kSrData = 0xB6114;         // read word in 31:16, word to write in 15:0
constexpr std::uint32_t kPortDisable = 0xB8120;    // one per port (4): bit 0 the port is disabled
constexpr std::uint32_t kResetControl = 0xB8180;   // bits 5:0 the reset delay, 100 ms units
constexpr std::uint32_t kResetStatus = 0xB8188;    // RSTAT: bits 1:0 a reset in progress
constexpr std::uint32_t kResetTrigger = 0xB8190;   // 1 core, 2 global, 4 EMP reset
constexpr std::uint32_t kPciBarControl = 0xBE484;  // bit 3 flash in BAR0, 5:4 and 8:6 its place and size
constexpr std::uint32_t kVectorCounts = 0xBE494;   // bits 12:2 PF vectors, 23:13 VF vectors
constexpr std::uint32_t kSbCommand = 0xBE708;      // sideband: 15:0 register, 30:28 destination; 31 busy
constexpr std::uint32_t kSbData = 0xBE70C;         // sideband: the data read or written
constexpr std::uint32_t kI2cCommand = 0x881E0;     // one per I2C port (4): the word engine
constexpr std::uint32_t kI2cPost = 0xB612C;        // read after each bit-banged write (reads 0)
// The MAC's loopback set-up words: per port (4), ports 0 and 1, the pair of ports 2 and 3 (the SerDes
// window's address and data, quillo_ieee.cpp); the line loopback bits. Kept as written.
constexpr std::uint32_t kMacLoopbackSetup = 0x8C260;
constexpr std::uint32_t kMacLoopbackPort = 0x8E040;
constexpr std::uint32_t kMacLoopbackPairSetup = 0xA4038;
constexpr std::uint32_t kMacLoopbackPair = 0xA403C;
constexpr std::uint32_t kLineLoopbackA = 0x1E24E0;
constexpr std::uint32_t kLineLoopbackB = 0x1E3550;
constexpr std::uint32_t kFunctionMode = 0xBE4A8;     // bit 4 function numbers are 8 bits wide
constexpr std::uint32_t kPxeMode = 0x12A500;         // bit 0 written when the PXE mode is cleared
constexpr std::uint32_t kQueueAlloc = 0x1C0400;      // bits 10:0 first, 26:16 last queue, 31 valid
constexpr std::uint32_t kPortNumber = 0x1C0480;      // one per PF: bits 1:0 its port
constexpr std::uint32_t kVfRange = 0x1C0500;         // bits 7:0 first, 15:8 last VF, 31 valid
constexpr std::uint32_t kPfCount = 0x1C0AB4;         // bits 4:0 the number of PFs
constexpr std::uint32_t kPfFilterControl = 0x1C0AC0; // the PF's filter sizes and switches, kept as written
constexpr std::uint32_t kFilterSpace = 0xC20D0;      // bits 15:0 the filter space the sizes must fit in
constexpr std::uint32_t kMaxFrame = 0x1E2140;        // bits 31:16 maximum frame size
constexpr std::uint32_t kMacLoopback = 0x1E2000;     // one per port (4): bit 15 the MAC loops back
constexpr std::uint32_t kMacLinkStatus = 0x1E2420;   // one per port (4): bit 30 link up, 29:27 speed
constexpr std::uint32_t kMacLoopback40 = 0x1E3050;   // one per port (4): bit 0 the MAC loops back
constexpr std::uint32_t kLpiStatus = 0x1E4320;       // bit 31 transmit, bit 30 receive low-power idle
// The external PHY's backpressure as the MAC shows it: it comes in on GPIO pin 2; the PF of the port
// that pin's register names (kGpioPort, kGpioUntied clear) sees it in bit 2 of the status, the other PFs
// in bit 12.
constexpr unsigned kBackpressurePin = 2;
constexpr std::uint32_t kBackpressureStatus = 0x8817C;
constexpr std::uint32_t kBackpressureOwn = 0x0004, kBackpressureOther = 0x1000;
constexpr std::uint32_t kMfpMode = 0xBE4C0; // bit 1 MFP Flex10 mode
constexpr std::uint32_t kGpioPin = 0x88100; // one per GPIO pin (30)
constexpr std::uint32_t kRssKey = 0x244800; // 13 key words, 0x80 apart
constexpr std::uint32_t kRssLut = 0x240000; // 128 lookup-table words, 0x80 apart, four entries each
constexpr std::uint32_t kRssStride = 0x80;
constexpr unsigned kRssKeyWords = 13, kRssLutWords = 128, kGpioPins = 30;
// The PF's side of the VF admin queues: VF v's registers at each table's base + 4 × v (VFs 0-127).
constexpr std::uint32_t kVfAqSendBaseLow = 0x80800, kVfAqSendBaseHigh = 0x81000, kVfAqSendLength = 0x81800,
                        kVfAqSendHead = 0x82000, kVfAqSendTail = 0x82800;
constexpr std::uint32_t kVfAqReceiveBaseLow = 0x80C00, kVfAqReceiveBaseHigh = 0x81400,
                        kVfAqReceiveLength = 0x81C00, kVfAqReceiveHead = 0x82400, kVfAqReceiveTail = 0x82C00;
constexpr unsigned kVfAqQueues = 128;
// What the device shares among its PFs: its transmit/receive queues and its VFs.
constexpr unsigned kDeviceQueues = 1536, kDeviceVfs = 128;
// The EMP's byte writes to the flash (address in 23:0, bits 24 and 26 start, 31 done; the byte in 7:0) and
// the SPI flash controller's command register (bit 31 busy).
constexpr std::uint32_t kEmpFlashControl = 0xB6120;
constexpr std::uint32_t kEmpFlashData = 0xB6124;
constexpr std::uint32_t kSpiCommand = 0xB7020;
// The SPI controller's status (bit 30 size mismatch, bit 31 error), operation, flash address and byte
// count, and its FIFOs (one dword per access).
constexpr std::uint32_t kSpiStatus = 0xB7024;
constexpr std::uint32_t kSpiOperation = 0xB70F4;
constexpr std::uint32_t kSpiAddress = 0xB70F8;
constexpr std::uint32_t kSpiSize = 0xB70FC;
constexpr std::uint32_t kSpiWriteFifo = 0xB7100;
constexpr std::uint32_t kSpiReadFifo = 0xB7300;

// Queue length registers.
constexpr std::uint32_t kLengthEnable = 1u << 31;
constexpr std::uint32_t kLengthCritical = 1u << 30;
constexpr Field kLengthEntries{0, 10};
constexpr Field kHeadIndex{0, 10};
// SRCTL.
constexpr std::uint32_t kSrDone = 1u << 31;
constexpr std::uint32_t kSrStart = 1u << 30;
constexpr std::uint32_t kSrWrite = 1u << 29;
constexpr Field kSrAddress{14, 15};
constexpr Field kSrReadData{16, 16};
constexpr Field kSrWriteData{0, 16};
constexpr Field kSrSizeExponent{5, 3};
constexpr std::uint32_t kNvmAutoloadDone = 1u << 0 | 1u << 25;
constexpr std::uint32_t kFlashRequest = 1u << 4;
constexpr std::uint32_t kFlashGrant = 1u << 5;
constexpr std::uint32_t kFlashValidImage = 1u << 6;
// FLASH_ACCESS's bit-banged SPI lines: clock, chip select (set: deselected), data to and from the part.
constexpr std::uint32_t kFlashClock = 1u << 0, kFlashChipSelect = 1u << 1, kFlashDataOut = 1u << 2,
                        kFlashDataIn = 1u << 3;
constexpr std::uint32_t kFlashPins = kFlashClock | kFlashChipSelect | kFlashDataOut;
constexpr std::uint32_t kUldCore = 1u << 3;
constexpr std::uint32_t kUldGlobal = 1u << 4;
constexpr Field kResetDelay{0, 6};
constexpr Field kResetInProgress{0, 2};
constexpr std::uint32_t kResetInProgressGlobal = 2; // what RSTAT bits 1:0 show while a global reset runs
constexpr std::uint32_t kPfSoftwareReset = 1u << 0;
constexpr std::uint32_t kBarFlashExposed = 1u << 3;
constexpr Field kBarFlashPlace{4, 2};
constexpr Field kBarFlashSize{6, 3};
constexpr std::uint32_t kDebugFirmware = 1u << 0;
// EMP byte writes: bits 24 and 26 together start a write of EMP_FLASH_DATA's low byte at the address in
// bits 23:0; bit 31 reads set when the EMP is ready (the write done), bit 30 while it is busy, bit 27 when
// it refused the write.
constexpr Field kEmpFlashAddress{0, 24};
constexpr std::uint32_t kEmpFlashStart = 1u << 24 | 1u << 26;
constexpr std::uint32_t kEmpFlashRefused = 1u << 27;
constexpr std::uint32_t kEmpFlashBusy = 1u << 30;
constexpr std::uint32_t kEmpFlashDone = 1u << 31;
constexpr Field kEmpFlashByte{0, 8};
constexpr std::uint32_t kFlashBusy = 1u << 30; // FLASH_ACCESS: the flash is busy
constexpr std::uint32_t kSpiBusy = 1u << 31;
constexpr std::uint32_t kSpiStart = 1u << 31; // SPI_COMMAND written with it starts SPI_OPERATION
constexpr Field kSpiReadDwords{8, 6};         // SPI_COMMAND of a read: the dwords to read
constexpr std::uint32_t kSpiSizeMismatch = 1u << 30, kSpiError = 1u << 31;
constexpr std::uint32_t kSpiRead = 0x11000, kSpiWrite = 0x21000, kSpiSectorErase = 0x41000;
constexpr std::uint32_t kSpiFifoBytes = 64;
// FLASH_ACCESS's erases: bit 29 the 4 KB sector of bits 28:18, bit 31 the whole flash.
constexpr Field kFlashEraseSector{18, 11};
constexpr std::uint32_t kFlashSectorErase = 1u << 29, kFlashChipErase = 1u << 31;
constexpr std::uint32_t kRegisterWindowEnable = 1u << 31;
constexpr Field kFilterSpaceEntries{0, 16};
constexpr std::uint32_t kPortDisabled = 1u << 0;
constexpr Field kPhyPortMask{1, 4}; // PHY_ADDRESS_SELECT: bit 1 port 0 ... bit 4 port 3
constexpr unsigned kPhyAddressShift = 5, kPhyAddressBits = 5; // port n: bits 5n+9:5n+5
// MDIO frames: clause 45 (bit 31) address (op 0), write (1), read (3, or 2 with the address advanced);
// clause 22 (start code 1) write (1), read (2).
constexpr Field kMdioAddress{0, 16};
constexpr Field kMdioRegister{16, 5}; // the clause-22 register or the clause-45 device
constexpr Field kMdioPhy{21, 5};
constexpr Field kMdioOperation{26, 2};
constexpr Field kMdioStartCode{28, 2};
constexpr std::uint32_t kMdioOpAddress = 0, kMdioOpWrite = 1, kMdioOpReadAdvance = 2, kMdioOpRead = 3;
constexpr std::uint32_t kMdioClause22Start = 1, kMdioClause22Read = 2;
constexpr std::uint16_t kMdioIdleBus = 0xFFFF; // what a read finds where no PHY answers
constexpr std::uint32_t kMdioBusy = 1u << 30;
constexpr std::uint32_t kMdioClause45 = 1u << 31;
constexpr Field kMdioReadData{16, 16};
constexpr Field kMdioWriteData{0, 16};
constexpr std::uint32_t kMacLoopbackOn = 1u << 15;
constexpr std::uint32_t kMacLoopback40On = 1u << 0;
constexpr std::uint32_t kLinkUp = 1u << 30;
constexpr Field kLinkSpeedCode{27, 3};
constexpr std::uint32_t kLpiTransmit = 1u << 31, kLpiReceive = 1u << 30;
constexpr Field kSbRegister{0, 16};
constexpr Field kSbDestination{28, 3};
constexpr std::uint32_t kSbBusy = 1u << 31;
constexpr std::uint32_t kMfpFlex10 = 1u << 1;
constexpr std::uint32_t kPxeCleared = 1u << 0;
// GPIO pins: bits 1:0 the port, bit 3 not tied to a port, 9:7 the function (1 LED), 16:12 the LED mode
// (all set: on).
constexpr Field kGpioPort{0, 2};
constexpr std::uint32_t kGpioUntied = 1u << 3;
constexpr Field kGpioFunction{7, 3};
constexpr Field kGpioLedMode{12, 5};
constexpr std::uint32_t kGpioFunctionLed = 1;
// The other-causes interrupt: its control register (a software trigger sets the cause register's
// interrupt-event and software bits, sends vector 0 when enabled and leaves the register 0) and its cause
// register (cleared by the read). A vector's control register takes the same two bits.
constexpr std::uint32_t kOtherCauseControl = 0x38480;
constexpr std::uint32_t kOtherCause = 0x38780;
constexpr std::uint32_t kInterruptEnable = 1u << 0;
constexpr std::uint32_t kSoftwareTrigger = 1u << 2;
constexpr std::uint32_t kCauseEvent = 1u << 0;
constexpr std::uint32_t kCauseSoftware = 1u << 31;
// The other-causes interrupt's throttle registers: three of them, 0x80 apart, 12 bits each. The
// firmware's debug register commands see them in the device-wide space, where each PF's copy of a
// PF-indexed register sits 4 x PF beyond the offset its own BAR shows.
constexpr std::uint32_t kOtherCauseThrottle = 0x38000;
constexpr std::uint32_t kOtherCauseThrottles = 3;
constexpr std::uint32_t kOtherCauseThrottleStride = 0x80;
constexpr std::uint32_t kOtherCauseThrottleBits = 0xFFF;
} // namespace reg

// The admin-queue descriptor and the firmware's side of the protocol.
namespace aq {
constexpr std::size_t kDescriptorBytes = 32;
constexpr std::size_t kMaxBuffer = 4096;
constexpr std::size_t kSmallBuffer = 512; // larger buffers need the large-buffer flag

constexpr std::uint16_t kFlagDone = 0x0001;
constexpr std::uint16_t kFlagComplete = 0x0002;
constexpr std::uint16_t kFlagError = 0x0004;
constexpr std::uint16_t kFlagLargeBuffer = 0x0200;
constexpr std::uint16_t kFlagBufferIn = 0x0400;
constexpr std::uint16_t kFlagIndirect = 0x1000;

// The firmware's return codes.
constexpr std::uint16_t kRcOk = 0;
constexpr std::uint16_t kRcNotPermitted = 1; // read-only words, NVM work without write ownership
constexpr std::uint16_t kRcNoEntry = 2;      // no such resource, module or configuration element
constexpr std::uint16_t kRcNotSupported = 3; // an opcode or request the firmware does not implement
constexpr std::uint16_t kRcIoError = 5;      // the flash could not be read
constexpr std::uint16_t kRcAgain = 8;        // the firmware is busy with the register: try again
constexpr std::uint16_t kRcTooSmall = 9;     // the answer does not fit the buffer (bytes 4-5: what would)
constexpr std::uint16_t kRcOwned = 10;       // the requester already holds the resource
constexpr std::uint16_t kRcBusy = 12;        // another agent holds the resource
constexpr std::uint16_t kRcInvalid = 14;     // a parameter, buffer or flag the command cannot take
constexpr std::uint16_t kRcNoSpace = 16;     // the firmware's table has no room left

constexpr std::uint16_t kGetVersion = 0x0001;
constexpr std::uint16_t kDriverVersion = 0x0002;
constexpr std::uint16_t kQueueShutdown = 0x0003;
constexpr std::uint16_t kSetPfContext = 0x0004;
constexpr std::uint16_t kRequestResource = 0x0008;
constexpr std::uint16_t kReleaseResource = 0x0009;
constexpr std::uint16_t kListFunctionCaps = 0x000A;
constexpr std::uint16_t kListDeviceCaps = 0x000B;
constexpr std::uint16_t kMacAddressRead = 0x0107;
constexpr std::uint16_t kClearPxeMode = 0x0110;
constexpr std::uint16_t kGetSwitchConfig = 0x0200;
constexpr std::uint16_t kSetPortParameters = 0x0203;
constexpr std::uint16_t kSetSwitchConfig = 0x0205;
constexpr std::uint16_t kAddVsi = 0x0210;
constexpr std::uint16_t kUpdateVsiParams = 0x0211;
constexpr std::uint16_t kGetVsiParams = 0x0212;
constexpr std::uint16_t kAddVeb = 0x0230;
constexpr std::uint16_t kGetVebParams = 0x0232;
constexpr std::uint16_t kDeleteElement = 0x0243;
constexpr std::uint16_t kAddMacVlan = 0x0250;
constexpr std::uint16_t kRemoveMacVlan = 0x0251;
constexpr std::uint16_t kSetPromiscuous = 0x0254;
constexpr std::uint16_t kAddEthertypeFilter = 0x025A;
constexpr std::uint16_t kRemoveEthertypeFilter = 0x025B;
constexpr std::uint16_t kAddCloudFilters = 0x025C;
constexpr std::uint16_t kRemoveCloudFilters = 0x025D;
constexpr std::uint16_t kRxCtlRead = 0x0206;
constexpr std::uint16_t kRxCtlWrite = 0x0207;
constexpr std::uint16_t kNvmRead = 0x0701;
constexpr std::uint16_t kNvmErase = 0x0702;
constexpr std::uint16_t kNvmUpdate = 0x0703;
constexpr std::uint16_t kNvmConfigRead = 0x0704;
constexpr std::uint16_t kNvmConfigWrite = 0x0705;
constexpr std::uint16_t kNvmProgress = 0x0706; // byte 16: the running NVM operation's percentage
constexpr std::uint16_t kOemPostUpdate = 0x0720;
constexpr std::uint16_t kAltRamWrite = 0x0900;
constexpr std::uint16_t kAltRamRead = 0x0902;
constexpr std::uint16_t kAltRamWriteIndirect = 0x0901, kAltRamReadIndirect = 0x0903;
constexpr std::uint32_t kAltRamNoAddress = 0xFFFFFFFF; // a word pair's second address: none
constexpr std::uint16_t kAltRamWriteDone = 0x0904;
constexpr std::uint16_t kStopLldp = 0x0A05;
constexpr std::uint16_t kStartLldp = 0x0A06;
constexpr std::uint16_t kGetPhyCapabilities = 0x0600;
constexpr std::uint16_t kSetPhyConfig = 0x0601;
constexpr std::uint16_t kSetMacConfig = 0x0603;
constexpr std::uint16_t kGetLinkInfo = 0x0607;
constexpr std::uint16_t kSetLinkEventMask = 0x0613;
constexpr std::uint16_t kGetLinkValueA = 0x0614; // two 48-bit values the firmware keeps, bytes 16-21
constexpr std::uint16_t kGetLinkValueB = 0x0616;
constexpr std::uint16_t kSetLoopback = 0x0618;
constexpr std::uint16_t kSetPhyDebug = 0x0622;
constexpr std::uint16_t kFirmwareCounters = 0x0626;
constexpr std::uint16_t kSetPhyRegister = 0x0628;
constexpr std::uint16_t kGetPhyRegister = 0x0629;
constexpr std::uint16_t kDebugReadRegister = 0xFF03;
// The LLDP agent's further commands, the UDP tunnels and RSS, the element lists and the profiles.
constexpr std::uint16_t kRestoreLldp = 0x0A0A;
constexpr std::uint16_t kAddUdpTunnel = 0x0B00;
constexpr std::uint16_t kDelUdpTunnel = 0x0B01;
constexpr std::uint16_t kSetRssKey = 0x0B02;
constexpr std::uint16_t kSetRssLut = 0x0B03;
constexpr std::uint16_t kGetRssKey = 0x0B04;
constexpr std::uint16_t kGetRssLut = 0x0B05;
constexpr std::uint16_t kAddElementList = 0x0260;
constexpr std::uint16_t kRemoveElementList = 0x0261;
constexpr std::uint16_t kWriteProfile = 0x0270;
constexpr std::uint16_t kReadProfiles = 0x0271;
constexpr std::uint16_t kDebugWriteRegister = 0xFF04;
// The firmware echoes it as an event on the sender's receive queue: same opcode and cookie, return 0.
constexpr std::uint16_t kAqLoopback = 0x0803;
// A VF's message on its PF's receive queue: cookie-high 1, the VF's number in cookie-low.
constexpr std::uint32_t kVfMessageCookie = 1;
constexpr std::size_t kCookieHigh = 8, kCookieLow = 12;

// 0x0107: the LAN address at bytes 0-5 of the answer, the port address at 12-17, each valid with its
// flag in bytes 16-17.
constexpr std::size_t kMacAddressAnswerBytes = 24;
constexpr std::size_t kLanAddressAt = 0, kPortAddressAt = 12;
constexpr std::uint16_t kLanAddressValid = 0x0010, kPortAddressValid = 0x0040;

constexpr std::uint16_t kNvmResource = 1;
constexpr std::uint16_t kAccessRead = 1;
constexpr std::uint16_t kAccessWrite = 2;
constexpr std::uint8_t kNvmLastCommand = 0x01;
constexpr std::uint8_t kNvmRearrange = 0x60;
constexpr std::uint8_t kNvmToFlat = 0x20, kNvmToStructured = 0x40; // 0x0703 without data: a layout change
// An update's preservation request (byte 16): 0x02 full, 0x02 | 0x04 partial, neither none.
constexpr std::uint8_t kNvmPreserveMask = 0x06, kNvmPreserveFull = 0x02, kNvmPreservePartial = 0x06;
constexpr std::uint8_t kNvmConfigAll = 0x01;
constexpr std::uint8_t kNvmConfigExtended = 0x02;
constexpr std::size_t kNvmConfigElementBytes = 6;
constexpr std::size_t kCapabilityRecordBytes = 32;
constexpr std::size_t kSwitchHeaderBytes = 16;  // count in this answer, total count
constexpr std::size_t kSwitchElementBytes = 16; // type, revision, seid, uplink seid, downlink seid
constexpr std::size_t kVsiPropertiesBytes = 128;
constexpr std::uint32_t kAltRamWords = 2048;
constexpr std::uint16_t kAltRamResetNeeded = 0x0002; // 0x0904's answer: a reset applies the words
constexpr std::uint8_t kLldpShutdown = 0x01, kLldpPersistent = 0x02;
// 0x0600: the PHY capability record (536 bytes); byte 16 bit 1 asks for what the PHY can do, without it
// the configuration in effect.
constexpr std::size_t kPhyCapabilitiesBytes = 536;
constexpr std::uint8_t kPhyCapsPhyView = 0x02;
// Ability bits (capabilities byte 5, configuration byte 21).
constexpr std::uint8_t kAbilityTxPause = 0x01, kAbilityRxPause = 0x02, kAbilityAutoneg = 0x10,
                       kAbilityRestart = 0x20;
// 0x0607: bytes 16-17 bit 1 changes the link-status events, bit 0 their new state; link information
// bit 0 link up, bit 6 media present; autonegotiation information bit 0 done, 0x20 / 0x40 the pause
// resolved for transmit / receive.
constexpr std::uint16_t kLseChange = 0x0002, kLseEnable = 0x0001;
constexpr std::uint8_t kLinkInfoUp = 0x01, kLinkInfoMedia = 0x40;
constexpr std::uint8_t kAnDone = 0x01, kAnTxPause = 0x20, kAnRxPause = 0x40;
// 0x0613: a set bit keeps that event back; bit 1 the link going up or down.
constexpr std::uint16_t kEventMaskLinkUpDown = 0x0002;
// 0x0603: byte 18 bit 2 CRC, bits 6:3 pacing, bit 7 drop mode.
constexpr std::uint8_t kMacCrc = 0x04, kMacPacingMask = 0x78, kMacDrop = 0x80;
// FEC byte (capabilities 14, configuration 30): abilities KR 0x01 and RS 0x02, requests KR 0x04, RS 0x08
// and automatic 0x10; the link information's byte 26 bits 1:0 the FEC in effect (0x01 KR, 0x02 RS).
constexpr std::uint8_t kFecAbleKr = 0x01, kFecAbleRs = 0x02, kFecAskKr = 0x04, kFecAskRs = 0x08,
                       kFecAskAuto = 0x10;
// 0x0626: the counter pair the firmware keeps (selector 16, item 0x801B), answered as its width (4)
// and the two counters.
constexpr std::uint16_t kCounterSelector = 16;
constexpr std::uint32_t kCounterPairItem = 0x801B;
// 0x0628/0x0629: byte 16 the PHY (1 the external one), 17 the device, 18 the options (bit 1: an MDIO
// interface is named, which firmware before API 1.9 refuses), 20-23 the register, 24-27 the value.
constexpr std::uint8_t kPhySelectExternal = 1;
constexpr std::uint8_t kPhyInterfaceNamed = 0x02;
constexpr std::uint16_t kPhyInterfaceApiMinor = 9;
constexpr std::uint8_t kPhySelectModule = 2, kPhySelectCortina = 3;
constexpr std::uint8_t kPhyNoPageChange = 0x01;
constexpr Field kPhyInterface{2, 2}; // byte 18 with kPhyInterfaceNamed
// 0x0622: 0x10 the firmware leaves the PHY to the host, 0x30 in the second form.
constexpr std::uint8_t kPhyDebugOn = 0x10, kPhyDebugSecondForm = 0x20;
// LLDP: persistent stops and starts and the restore (0x0A0A) from API 1.8 on.
constexpr std::uint16_t kLldpPersistentApiMinor = 8;
constexpr std::uint16_t kRxCtlApiMinor = 5; // 0x0206/0x0207 from API 1.5 on
constexpr std::uint8_t kLldpRestore = 0x01, kLldpRunning = 0x01;
// RSS (0x0B02 to 0x0B05): bytes 16-17 the VSI number (bits 9:0) with bit 15; bytes 18-19 bit 0 the PF's
// table. The key is 52 bytes; a VSI's table holds 64 entries, the PF's up to 512.
constexpr std::uint16_t kRssVsiValid = 0x8000;
constexpr Field kRssVsi{0, 10};
constexpr std::uint16_t kRssPfTable = 0x0001;
constexpr std::size_t kRssKeyBytes = 52, kRssVsiLutBytes = 64, kRssPfLutBytes = 512;
// UDP tunnels (0x0B00/0x0B01): port bytes 16-17, protocol byte 21, filter index byte 18.
constexpr std::size_t kTunnelIndexByte = 18, kTunnelProtocolByte = 21;
} // namespace aq

// The firmware's switch: where it numbers its elements (ports from 2, PFs from 16, VEBs from 288, VSIs
// from 512), their types, and the records of the switch commands.
namespace sw {
constexpr std::uint16_t kPortSeids = 2, kPfSeids = 16, kVebSeids = 288, kVsiSeids = 512;
constexpr std::uint8_t kElementPort = 1, kElementPf = 2, kElementVeb = 17, kElementVsi = 19;
constexpr std::uint16_t kDeviceVebs = 16;
// The VSI properties' queue mapping word: bits 8:0 the first queue, 11:9 log2 of the queue count.
constexpr std::size_t kQueueMappingByte = 62;
constexpr Field kMappingFirstQueue{0, 9}, kMappingQueueExponent{9, 3};
// MAC/VLAN commands: bytes 18-19 carry the seid with bit 15; elements of 16 bytes {MAC 0-5, VLAN 6-7,
// flags 8-9, queue 10-11}; an element with flag 0x0004 matches any VLAN.
constexpr std::uint16_t kSeidValid = 0x8000;
constexpr std::size_t kMacVlanElementBytes = 16;
constexpr std::uint16_t kMacVlanAnyVlan = 0x0004;
// Promiscuous bits (0x0254 bytes 16-17 and 18-19): unicast, multicast, broadcast; 0x8000 unicast
// restricted to receive, which the firmware takes from API 1.5 on; bytes 22-23 bit 15: the VLAN in bits
// 11:0 is named. The firmware's main VSI takes broadcasts from power-on, as a port does, until told not to.
constexpr std::uint16_t kPromiscUnicast = 0x0001;
constexpr std::uint16_t kPromiscMulticast = 0x0002;
constexpr std::uint16_t kPromiscBroadcast = 0x0004;
constexpr std::uint16_t kPromiscReceiveOnly = 0x8000;
constexpr std::uint16_t kPromiscVlanValid = 0x8000;
constexpr std::uint16_t kPromiscApiMinor = 5;
// VEBs (0x0230 bytes 20-21): 0x0001 floating (no uplink).
constexpr std::uint16_t kVebFloating = 0x0001;
// Cloud filters: 64-byte elements, 128 with byte 20 = 1.
constexpr std::size_t kCloudFilterBytes = 64, kCloudFilterLargeBytes = 128;
} // namespace sw

// The NVM layout the firmware keeps.
namespace nvm {
constexpr std::uint32_t kBankBytes = 0x10000; // each basic bank holds a copy of the shadow RAM
constexpr std::uint32_t kSectorBytes = 0x1000;
constexpr std::size_t kControlWord = 0x00;
constexpr std::uint16_t kBankValidMask = 0xC0;
constexpr std::uint16_t kBankValid = 0x40;
constexpr std::size_t kOemPointerWord = 0x17;
constexpr std::size_t kNvmVersionWord = 0x18;
// The MAC section (word 7 points at it) and, at its words 21 and 22 (offset, base), the PF-to-port table:
// two words per PF, the port in the first. The NVM map version at 0x29.
constexpr std::size_t kMacSectionPointerWord = 0x07;
constexpr std::size_t kPfPortOffsetWord = 21, kPfPortBaseWord = 22;
constexpr std::size_t kMapVersionWord = 0x29;
constexpr std::size_t kTrackIdLowWord = 0x2D;
constexpr std::size_t kTrackIdHighWord = 0x2E;
constexpr std::size_t kVpdPointerWord = 0x2F;
constexpr std::size_t kAltAutoloadPointerWord = 0x3E;
constexpr std::size_t kChecksumWord = 0x3F;
// The autoload structure a global reset applies to the registers: {length L, records up to word P + L}.
constexpr std::size_t kGlobalAutoloadPointerWord = 0x3B;
constexpr std::size_t kExcludedAreaWords = 512;
// The NVM bank module's pointer word: an update of it ends with the reset the new bank needs, in byte 16
// of its completion event (0 power cycle, 1 reboot, other none).
constexpr std::uint8_t kNvmBankPointerWord = 0x42;
// The EMP image's pointer word: the firmware resets itself (an EMP reset) to run a new image.
constexpr std::uint8_t kEmpImagePointerWord = 0x0B;
// Where the firmware keeps the NVM configuration elements: one sector of 8-byte records {id (32 bits),
// value (16 bits), 0xFFFF}; an erased record ends the list.
constexpr std::uint32_t kConfigArea = 0x30000;
constexpr std::size_t kConfigRecordBytes = 8;
// The control word's bit 5: the NVM bank module's second copy is the live one (it follows the first);
// bit 12: the NVM is flat, and in a flat NVM word 0x05 names the live copy of the module at word 0x44
// (the first while both hold the same pointer).
constexpr std::uint16_t kControlNvmBankSecond = 0x0020;
constexpr std::uint16_t kControlFlat = 0x1000;
constexpr std::size_t kFlatLiveCopyWord = 0x05;
constexpr std::uint8_t kFlatModulePointerWord = 0x44;
// The flash areas the firmware erases as a whole (FPAs and the modules that are their own): each has its
// size in 4 KB units in the word after its pointer word. An erase of length 0xFFFF asks for the whole area.
constexpr std::uint8_t kAreaPointerWords[] = {0x40, 0x42, 0x44, 0x46, 0x50};
constexpr std::uint16_t kWholeArea = 0xFFFF;
// The read-only update module: written whole with module pointer byte 1 (it has no pointer word); the
// firmware keeps it apart from the flash (`roUpdateModule()`).
constexpr std::uint8_t kRoUpdatePointer = 0x01;
constexpr std::uint32_t kRoUpdateBytes = 0x2000;
// The area a module's pointer word belongs to (the pointer byte its update events name): the firmware
// modules (0x05, 0x0B, 0x0C) are kept in area 0x40, the small modules in 0x46, the metadata module and
// the PHY firmware in 0x44 (0x50 for the one of pointer 0x52); an area is its own, and so is anything
// else.
std::uint8_t AreaOf(std::uint8_t pointerWord);
// The transition firmware: a firmware image whose start header names this module. The firmware runs it
// when, at its start, the NVM's firmware module begins with it: the EMP image (word 0x0B) of a structured
// NVM, the live copy of the module of word 0x44 of a flat one.
constexpr std::uint32_t kTransitionFwModuleId = 0x21;
// A flat NVM's preserved-fields area (PFA): word 0x40 names it (in words); {length, sections {type, n, n
// words}, 0xFFFF}; section 1 holds the immediate fields {count, count {id, value} pairs}.
constexpr std::size_t kPfaPointerWord = 0x40;
constexpr std::uint16_t kFlatPfaAt = 0x6800;
constexpr std::uint16_t kPfaImmediates = 1, kPfaEnd = 0xFFFF;
// The NVM configuration elements the port (low byte 0x3C) and serial (0x46) addresses are kept in.
constexpr std::uint8_t kPortMacElement = 0x3C, kSerialMacElement = 0x46;
// The flash the transition firmware's layouts take (both end below 4 MB).
constexpr std::uint32_t kTransitionLayoutEnd = 0x3A0000;
} // namespace nvm

// One NVM configuration element (0x0704/0x0705): its 32-bit id and value.
struct ConfigElement {
    std::uint32_t id = 0;
    std::uint16_t value = 0;
    bool operator==(const ConfigElement&) const = default;
};

// An admin-queue register set: the offsets of its ten registers.
struct AqRegisterSet {
    const char* name;
    std::uint32_t sqBaseLow, sqBaseHigh, sqLength, sqHead, sqTail;
    std::uint32_t rqBaseLow, rqBaseHigh, rqLength, rqHead, rqTail;
};
enum class AqSet : std::uint8_t { Pf = 0, Tools = 1, Vf = 2 };
inline constexpr std::size_t kAqSets = 3;
const AqRegisterSet& RegistersOf(AqSet set);

// One record of the capability lists (0x000A for this PF, 0x000B for the device), 32 bytes on the wire:
// id, major and minor revision, number, logical id, physical id, 16 reserved bytes.
struct CapabilityRecord {
    std::uint16_t id = 0;
    std::uint32_t number = 0, logicalId = 0, physicalId = 0;
    std::uint8_t major = 1, minor = 0;
    bool operator==(const CapabilityRecord&) const = default;
};

// One element of the firmware's switch (0x0200): a port (type 1), a PF (2), a VEB (17) or a VSI (19).
struct SwitchElement {
    std::uint8_t type = 0;
    std::uint16_t seid = 0;
    std::uint16_t uplink = 0;
    bool operator==(const SwitchElement&) const = default;
};

// What the firmware keeps for each VSI: its properties block, how it was added, its MAC/VLAN table,
// promiscuous bits (for the VSI and per VLAN), ethertype and cloud filters.
struct MacVlanEntry {
    std::array<std::uint8_t, 6> mac{};
    std::uint16_t vlan = 0, flags = 0, queue = 0;
    bool operator==(const MacVlanEntry&) const = default;
};
struct EthertypeFilter {
    std::array<std::uint8_t, 6> mac{};
    std::uint16_t ethertype = 0, flags = 0, queue = 0;
    bool operator==(const EthertypeFilter&) const = default;
};
struct VsiState {
    std::array<std::uint8_t, aq::kVsiPropertiesBytes> properties{};
    std::uint8_t connection = 0, vf = 0;
    std::uint16_t flags = 0;
    std::vector<MacVlanEntry> macVlan;
    std::uint16_t promiscuous = 0;
    std::map<std::uint16_t, std::uint16_t> vlanPromiscuous; // VLAN id: bits
    std::vector<EthertypeFilter> ethertype;
    std::vector<std::vector<std::uint8_t>> cloud; // the elements as the host sent them
};
// 0x0203 and 0x0205 as the host last sent them.
struct PortParameters {
    std::uint16_t bits = 0, seid = 0;
};
struct SwitchSettings {
    std::uint16_t first = 0, second = 0;
    std::array<std::uint16_t, 3> tags{};
    std::uint8_t third = 0;
};

enum class AqFault : std::uint8_t { None, Stall, Critical, CriticalForeign, Retval };
// What goes wrong with the completion event of an NVM update (0x0703): it names another offset, length
// or module than the command, never comes, or reports an error (the update then changes nothing).
enum class NvmEventFault : std::uint8_t { None, WrongOffset, WrongLength, WrongModule, Missing, Error };
enum class ConfigWindow : std::uint8_t { On, Absent, AllOnes };
enum class NvmHolder : std::uint8_t { Free, OtherAgent, PfQueue, ToolsQueue };
enum class FirmwareModules : std::uint8_t { Both, Core, Global, None };

// The PHY and the link the firmware keeps (keys of the "quillo-link" table, quillo_link.cpp).
struct LinkKnobs {
    std::uint32_t phyType = 0;      // what the link status reports
    std::uint64_t phyTypes = 0;     // the PHY type set, bits 39:0
    std::uint32_t linkSpeeds = 0;   // the speeds the PHY can run
    std::uint32_t pause = 0;        // the pause bits of the configuration at power-on
    std::uint32_t eeeCaps = 0;      // EEE capability
    std::uint32_t fecAbilities = 0; // capabilities byte 14, bits 1:0 abilities, 4:2 requests
    std::uint32_t moduleType = 0;   // three bytes
    bool partner = true;            // a link partner on the line
    bool mediaPresent = true;
    bool upAtPowerOn = true;
    std::uint32_t partnerPause = 0;
    std::uint64_t linkUpNs = 0; // from a restart to the link up
    std::uint32_t capsBusy = 0; // 0x0600 answered 8 that often from power-on
    bool capsRefused = false;   // 0x0600 answered 5
    bool autoneg = true;        // the PHY negotiates its speed
    std::uint32_t counterWidth = 0;
};

// The room in the firmware's switch tables (keys of the "quillo-switch" table, quillo_switch.cpp).
struct SwitchKnobs {
    std::uint32_t deviceVsis = 0;
    std::uint32_t macVlanEntries = 0, ethertypeFilters = 0, cloudFilters = 0;
    bool vlanSectionEnforced = false; // 0x0211 keeps the VLAN fields unless its valid sections name them
};

// The firmware's resets, small commands and pins (keys of the "quillo-fw" table, quillo_fw.cpp).
// What the flash does for the host and the firmware's module commands (keys of the "quillo-flash"
// table, quillo_modules.cpp).
enum class EmpFlashFault : std::uint8_t { None, NeverReady, NeverDone };
struct FlashKnobs {
    bool securityRevisionNotEnforced = false; // device capability 128, bit 0 of its number
    std::uint64_t empWriteNs = 0;             // an EMP byte write's time
    EmpFlashFault empFault = EmpFlashFault::None;
    bool flashBusy = false;            // the flash reports busy for good
    std::uint32_t nvmBusyCommands = 0; // 0x0701/0x0703 from power-on answered 12 (busy)
    // The host's own erases (quillo_spi.cpp): FLASH_ACCESS's sector and whole-flash erases, the SPI
    // controller's sector erase; the grant of the host's request; the serial part's protection at power-on.
    std::uint64_t sectorEraseNs = 0, chipEraseNs = 0;
    bool grantRefused = false;
    bool serialFlashProtected = false;
};

// The port's I2C masters, the sideband and the Birrel PHY's loopbacks (keys of the "quillo-i2c" table,
// quillo_i2c.cpp).
enum class SidebandFault : std::uint8_t { None, Stuck, Error };
struct I2cKnobs {
    std::uint32_t cortinaPorts = 0; // I2C ports whose lines reach the Cortina PHY (its boards only)
    std::uint32_t phyIdNvmPort = 0; // the PHY-ID NVM's I2C port (0: none)
    std::uint32_t moduleId = 0;     // byte 0 of the module EEPROM
    bool commandStuck = false;      // the word engine never reports ready
    std::uint64_t stretchNs = 0;    // the Cortina PHY stretches the clock after an acknowledge
    bool clockHeld = false;         // a device holds the clock low for good
    bool dataStuck = false;         // a device holds the data line low for good
    std::uint32_t sbBusyReads = 0;  // reads of the sideband command that show busy after a command
    SidebandFault sbFault = SidebandFault::None;
    std::uint32_t birrelState = 0;  // what the Birrel PHY's loopback state register reads while active
    bool birrelExternalLink = true; // the Birrel external loopback's link comes up
};

// The compliance test modes' SerDes window and external PHY (keys of the "quillo-ieee" table,
// quillo_ieee.cpp).
enum class ExternalPhyAt : std::uint8_t { None, Be, B0, Both };
struct IeeeKnobs {
    std::uint32_t serdesAddressMisses = 0; // reads of the SerDes address register that miss after power-on
    ExternalPhyAt externalPhy = ExternalPhyAt::None;
};

// The transition firmware (keys of the "quillo-transition" table, quillo_transition.cpp).
enum class RearrangeFault : std::uint8_t { None, Fail, Never };
enum class OemPostUpdate : std::uint8_t { Done, NotImplemented, Error };
enum class TransitionZizare : std::uint8_t { Image, Kept };
struct TransitionKnobs {
    std::uint64_t rearrangeNs = 0; // how long a rearrangement runs
    RearrangeFault rearrangeFault = RearrangeFault::None;
    std::uint32_t rearrangeFaultCount = 0; // the first this many rearrangements (0: every one)
    bool bankSwitchRefused = false;        // an NVM bank rewrite leaves control bit 5 as it was
    OemPostUpdate oemPostUpdate = OemPostUpdate::NotImplemented;
    TransitionZizare zizare = TransitionZizare::Image;
};

struct FirmwareKnobs {
    bool resetStuck = false;            // a reset never ends (RSTAT stays non-zero)
    std::uint64_t empAfterUpdateNs = 0; // from the release that follows an EMP image update to its EMP reset
    bool mfpFlex10 = false;             // 0xBE4C0 bit 1
    std::uint32_t udpTunnels = 0;       // the UDP tunnel table's entries
    std::vector<std::uint32_t> ledPins; // this port's LED pins (GPIO function 1, capability 0x61)
    std::vector<std::array<std::uint32_t, 2>> gpioPins; // [pin, value] set at power-on
    std::uint32_t elementRoom = 0;                      // 0x0260/0x0261: elements of all lists together
    std::uint32_t profileRoom = 0;                      // applied profiles the firmware lists
    std::uint32_t profileFailAt = 0;                    // the n-th profile section written fails (0 none)
    std::uint32_t phyId = 0;                            // the identity of the board's external PHYs
    std::uint32_t stickyRegister = 0, stickyBits = 0;   // bits that read set until the register is written
    std::uint32_t phyNoisyReads = 0; // PHY register reads from power-on that answer a wrong value each
};

// The check of a key that names a register: a dword's offset.
template <class Knobs> std::string CheckRegisterOffset(const Knobs&, const SettingValue& v) {
    return v.integer % 4 == 0 ? "" : "expected a multiple of 4";
}

// The keys of a "quillo" entry (defaults: the settings table, quillo.cpp).
struct QuilloKnobs {
    std::array<std::uint8_t, 6> mac{};
    bool lanAddressValid = true, portAddressValid = true; // 0x0107's flags 0x10 and 0x40
    std::uint64_t registerBarBytes = 0;
    bool registerBar = true;
    std::optional<std::uint32_t> pfId; // none: the PCI function number
    std::optional<std::uint32_t> port; // none: the PF id's low two bits
    std::uint32_t pfCount = 0;
    bool wideFunctionNumbers = false;
    std::uint32_t queueFirst = 0, queueCount = 0;
    std::uint32_t vfFirst = 0, vfCount = 0;
    std::uint32_t pfVectors = 0, vfVectors = 0;
    bool debugFirmware = false;
    std::uint32_t firmwareState = 0;
    std::uint32_t maxFrame = 0;
    // The capability lists: records given for the device and for this PF, over the ones the firmware
    // makes from the keys (`derivedCaps`).
    std::vector<CapabilityRecord> deviceCaps, functionCaps;
    bool derivedCaps = false;
    std::uint32_t capsReported = 0; // a faulty firmware's record count (0: the true one)
    // Receive control and filters.
    std::uint32_t rxCtlBusy = 0; // how many 0x0206/0x0207 answer 8 (try again) before they are served
    std::uint32_t filterSpace = 0;
    // The register routes and the flash window.
    ConfigWindow configWindow = ConfigWindow::On;
    bool flashWindow = true;
    bool firmwareAbsent = false;
    bool msi = true; // an MSI capability beside MSI-X
    // The switch: elements given (none: the firmware's own), a VEB of its own, a header's count faked.
    std::vector<SwitchElement> switchElements;
    bool switchVeb = false;
    std::uint32_t switchReported = 0;
    // Ports and PHYs.
    std::uint32_t disabledPorts = 0;
    std::optional<std::uint32_t> mdioPort;
    std::uint32_t mdioPortMode = 0;
    std::uint32_t phyPorts = 0;
    std::array<std::uint32_t, 4> phyAddresses{};
    bool mdioBusyStuck = false;
    bool mdioReadStuck = false;
    std::uint16_t fwMajor = 0, fwMinor = 0, apiMajor = 0, apiMinor = 0;
    std::uint32_t fwBuild = 0;
    std::uint64_t aqLatencyNs = 0;
    std::uint32_t slowOpcode = 0;
    std::uint64_t slowOpcodeNs = 0;
    AqFault aqFault = AqFault::None;
    std::uint32_t aqFaultOpcode = 0;
    std::uint32_t aqFaultCount = 0;
    std::uint32_t aqFaultRetval = 0;
    std::uint32_t aqFaultAfter = 0; // matching commands served normally before the fault hits
    bool foreignToolsOwner = false;
    NvmHolder nvmHolder = NvmHolder::Free;
    std::uint64_t nvmHeldMs = 0;
    std::uint64_t nvmGrantMs = 0;
    // Flash and shadow RAM.
    bool blankFlash = false;
    std::uint32_t srWords = 0;
    std::uint32_t flashBytes = 0;
    std::uint32_t flashId = 0;
    std::uint64_t srctlNs = 0;
    bool srctlStuck = false;
    std::uint64_t nvmCommitNs = 0;
    bool srctlBusy = false;
    NvmEventFault nvmEventFault = NvmEventFault::None;
    std::uint32_t nvmEventFaultCount = 0;
    std::optional<std::uint32_t> bankResetLevel; // byte 16 of an NVM-bank update's event (none: echoed)
    std::uint32_t commitStampWord = 0;           // a word the firmware sets at each commit (0: none)
    std::uint32_t commitStampValue = 0;
    std::uint32_t autoloadSkip = 0; // register values of the global reset's autoload left unapplied
    // Resets.
    std::uint32_t resetDelay = 0;
    std::uint64_t globalResetNs = 0;
    std::uint64_t resetAtPowerOnNs = 0;
    std::uint64_t firmwareReadyNs = 0;
    FirmwareModules firmwareModules = FirmwareModules::Both;
    std::uint64_t pfResetNs = 0;
    bool pfResetStuck = false;
    // A register fault.
    std::uint32_t stuckRegister = 0;
    std::uint32_t stuckBits = 0;
    LinkKnobs link;
    SwitchKnobs sw;
    FirmwareKnobs fw;
    FlashKnobs flash;
    I2cKnobs i2c;
    IeeeKnobs ieee;
    TransitionKnobs transition;
    // The external PHYs the Yonn and Broadcom boards carry (quillo_ext_phy.cpp).
    common::YonnPhyConfig yonn;
    common::BcmPhyConfig bcm;
};

// The PHY configuration of 0x0601, as its bytes 16-31 carry it (and the link the firmware made of it).
struct PhyConfig {
    std::uint64_t phyTypes = 0; // bits 39:0
    std::uint8_t speeds = 0;
    std::uint8_t abilities = 0; // pause, autonegotiation (restart is an order, not kept)
    std::uint16_t eeeCaps = 0;
    std::uint32_t eeeControl = 0;
    std::uint8_t lowPower = 0;
    std::uint8_t fec = 0;
    bool operator==(const PhyConfig&) const = default;
};

// The link as the firmware keeps it.
struct LinkState {
    PhyConfig config;
    bool up = false;
    std::uint8_t speed = 0;   // the one speed bit it runs at, 0 while down
    bool lse = false;         // link-status events enabled
    AqSet lseSet = AqSet::Pf; // where they go
    std::uint16_t eventMask = 0;
    std::array<std::uint8_t, 4> loopback{}; // 0x0618 bytes 16-19
    std::uint8_t phyDebug = 0;              // 0x0622 byte 16
    std::uint8_t extInfo = 0;               // 0x0607 byte 22
    std::array<std::uint64_t, 2> values{};  // 0x0614 and 0x0616, 48 bits each
    std::uint16_t maxFrame = 0;
    std::uint8_t macFlags = 0; // 0x0603 byte 18: CRC, pacing, drop mode
    std::array<std::uint32_t, 2> counters{};
    unsigned restarts = 0;
    unsigned events = 0;
};

// One command as the firmware took it from a send ring.
struct CommandRecord {
    AqSet set = AqSet::Pf;
    std::uint16_t opcode = 0;
    std::uint16_t flags = 0; // as the host posted them
    std::uint16_t dataLength = 0;
    std::uint16_t retval = 0; // what the firmware wrote back; 0xFFFF: never completed (stalled)
    std::array<std::uint8_t, aq::kDescriptorBytes> descriptor{}; // as posted
    std::uint64_t atNs = 0;                                      // when the firmware took it
};

class QuilloModel final : public DeviceModel {
  public:
    static constexpr std::uint32_t kRegisterSpace = 0x400000;
    static constexpr std::uint64_t kMsixBarBytes = 0x8000;
    static constexpr int kRegisterBar = 0;
    static constexpr int kMsixBar = 3;
    static constexpr std::uint16_t kVendor = 0x6E2B;
    static constexpr std::uint16_t kFirstDevice = 0xC940;
    static constexpr std::uint16_t kLastDevice = 0xC966;
    static constexpr std::uint16_t kConfigWindowAddress = 0x98; // configuration dword 38
    static constexpr std::uint16_t kConfigWindowData = 0x9C;    // dword 39
    // The other agent's ring address a foreign Tools-queue owner leaves in the base registers.
    static constexpr std::uint64_t kForeignRing = 0x00000000FEED0000ull;

    QuilloModel();
    ~QuilloModel() override;
    void describe(FunctionSpec& spec, ModelParams& params) override;
    void attach(FunctionContext& ctx) override;
    std::uint64_t read(const Access& access) override;
    void write(const Access& access) override;
    bool configRead(std::uint16_t offset, std::uint8_t width, std::uint32_t* value) override;
    void configWritten(std::uint16_t offset, std::uint8_t width, std::uint32_t oldValue,
                       std::uint32_t newValue) override;
    void reset(ResetKind kind) override;
    void flush() override;
    std::vector<SettingsDoc> settingTables() const override;
    std::string describeNvm(std::string_view name, const PersistentStore& store) const override;
    std::string attachRefusal(std::string* key) const override;

    // A new flash image: bank 0 holds a valid shadow RAM of `srWords` words with the version, track id,
    // area pointers and checksum; bank 1 and the rest of the flash are erased.
    static std::vector<std::uint8_t> DefaultFlash(std::uint32_t flashBytes, std::uint32_t srWords);
    // The default flash's first bank's shadow RAM words (the rest of the flash is erased).
    static std::vector<std::uint8_t> DefaultShadowRamBytes(std::uint32_t srWords);
    // The checksum word the firmware expects of a shadow RAM (the words, with word 0x3F and the two
    // 512-word areas left out, sum to 0xBABA with it).
    static std::uint16_t ChecksumOf(std::span<const std::uint16_t> sr);

    // ---- For tests --------------------------------------------------------------------------------
    QuilloKnobs& knobs() { return knobs_; }
    // The admin-queue fault's counts (`aq_fault_after`, `aq_fault_count`) taken afresh from the knobs, as a
    // reset takes them: a fault set up after power-on counts from here.
    void rearmAqFault() {
        faultsLeft_ = knobs_.aqFaultCount;
        faultsPassLeft_ = knobs_.aqFaultAfter;
    }
    common::PowerCut& powerCut() { return powerCut_; }
    common::Refusals& refusals() { return refusals_; }
    RegisterFile& registers() { return regs_; }
    pe::PeEngine& pe() { return pe_; }       // the RDMA protocol engine (quillo_pe.h)
    lan::LanEngine& lan() { return lan_; }   // the LAN cache, queues and queue interrupts (quillo_lan.h)
    data::DataPath& data() { return data_; } // transmit, receive, statistics, time sync (quillo_data.h)
    std::uint32_t port() const { return port_; }
    std::uint32_t peek(std::uint32_t offset) const { return regs_.peek(offset); }
    // Every command the firmware took, in order.
    const std::vector<CommandRecord>& commands() const { return commands_; }
    void clearCommands() { commands_.clear(); }
    // The next `count` NVM reads and updates answer busy, as `nvm_busy_commands` makes the first ones
    // after power-on.
    void makeNvmBusy(std::uint32_t count) { nvmBusyLeft_ = count; }
    // The PF's side of VF v's admin queue (quillo_vf.cpp): each ring as the firmware's VF endpoint sees it
    // (taken while its length register enables it), the messages the VF sent its PF, and a message of
    // VF v put on the PF's receive queue (the PF's own queue when it runs, else the Tools queue).
    struct VfAqRing {
        bool enabled = false;
        std::uint64_t base = 0;
        std::uint32_t entries = 0, head = 0, tail = 0;
    };
    VfAqRing vfSendRing(unsigned vf) const;
    VfAqRing vfReceiveRing(unsigned vf) const;
    unsigned vfMessages(unsigned vf) const { return vf < reg::kVfAqQueues ? vfMessages_[vf] : 0; }
    void postVfMessage(unsigned vf, std::uint16_t opcode, std::span<const std::uint8_t> payload,
                       std::span<const std::uint8_t, 16> params = std::array<std::uint8_t, 16>{});
    // Queues an event for the receive ring of `set` (posted when a buffer is free; dropped when the ring
    // is not enabled). `flags` are added to done and complete (kFlagError for an event with an error).
    void postEvent(AqSet set, std::uint16_t opcode, std::span<const std::uint8_t> payload,
                   std::uint16_t retval = 0, std::uint16_t flags = 0,
                   std::span<const std::uint8_t, 16> params = std::array<std::uint8_t, 16>{},
                   std::uint64_t cookie = 0);
    unsigned eventsPosted(AqSet set) const { return eventsPosted_[std::size_t(set)]; }
    unsigned eventsDropped(AqSet set) const { return eventsDropped_[std::size_t(set)]; }
    // Another agent takes the Tools queue (its ring address in the base registers, the queue enabled),
    // or gives it up (the registers cleared).
    void takeToolsQueue();
    void freeToolsQueue();
    // The NVM resource: who holds it, and until when (virtual ns).
    NvmHolder nvmHolder() const;
    std::uint64_t nvmExpiresNs() const { return resource_.expiresNs; }
    // Another agent takes the NVM resource for `ms`.
    void holdNvmByOtherAgent(std::uint64_t ms);
    // The shadow RAM the firmware serves, and the flash.
    std::span<const std::uint16_t> shadowRam() const { return sr_; }
    std::uint16_t srWord(std::size_t index) const { return index < sr_.size() ? sr_[index] : 0xFFFF; }
    std::span<const std::uint8_t> flash() const;
    // The bank the shadow RAM was loaded from (-1: none valid, blank flash).
    int activeBank() const { return activeBank_; }
    // The last driver version record (four bytes, then the text).
    const std::vector<std::uint8_t>& driverVersion() const { return driverVersion_; }
    // The PF context the Tools queue was given (-1: none).
    int toolsPfContext() const { return toolsPfContext_; }
    std::uint32_t pfId() const { return pfId_; }
    // Starts a reset as the reset trigger does (1 core, 2 global, 4 EMP).
    void startReset(std::uint32_t kind);
    // How long the firmware lets the host see a command complete before a reset it caused begins.
    static constexpr std::uint64_t kCommandAckNs = 1000000;
    // The records the firmware lists for `list` (aq::kListDeviceCaps or aq::kListFunctionCaps): made at
    // power-on from the keys; a test may change them.
    std::vector<CapabilityRecord>& capabilities(std::uint16_t list) {
        return list == aq::kListDeviceCaps ? deviceCaps_ : functionCaps_;
    }
    // 0x0206/0x0207 commands still to be answered 8 (try again).
    std::uint32_t rxCtlBusyLeft() const { return rxCtlBusyLeft_; }
    // The firmware's switch (made at power-on from the keys) and the properties of each VSI.
    std::vector<SwitchElement>& switchElements() { return switch_; }
    std::array<std::uint8_t, aq::kVsiPropertiesBytes>* vsiProperties(std::uint16_t seid);
    // What the firmware keeps of a VSI (nullptr: the seid is not a VSI's), and of the port and switch
    // settings (quillo_switch.cpp).
    VsiState* vsi(std::uint16_t seid);
    const PortParameters& portParameters() const { return portParameters_; }
    const SwitchSettings& switchSettings() const { return switchSettings_; }
    // The alternate RAM (cleared by resets) and whether it was written since the last 0x0904.
    std::span<const std::uint32_t> alternateRam() const { return altRam_; }
    bool alternateRamPending() const { return altRamPending_; }
    unsigned alternateRamDone() const { return altRamDone_; }
    // The LLDP agent: stopped by 0x0A05 (persistently with its flag 0x02), started by 0x0A06.
    bool lldpStopped() const { return lldpStopped_; }
    bool lldpStopPersistent() const { return lldpPersistent_; }
    // The sideband registers behind 0xBE708/0xBE70C, by destination << 16 | register.
    std::map<std::uint32_t, std::uint32_t>& sidebandRegisters() { return sideband_; }
    // The PHYs on the MDIO bus of the PF's MDIO port (`mdio_port`, 0 without it), by PHY address: clause-22
    // registers and clause-45 device/register pairs, 0 until written. The admin queue's PHY register
    // commands reach the clause-45 registers of this port's PHY. Power-on clears them.
    std::uint16_t& phyRegister22(std::uint32_t phy, std::uint32_t reg) {
        return phyRegs_[PhyKey(phy, kClause22, reg)];
    }
    // On a board with a Yonn or Broadcom PHY its address reaches that PHY's storage (quillo_ext_phy.cpp).
    std::uint16_t& phyRegister45(std::uint32_t phy, std::uint32_t device, std::uint32_t reg);
    // The external PHY the board carries at this port's PHY address (nullptr on the other boards).
    common::YonnPhy* yonnPhy() { return dynamic_cast<common::YonnPhy*>(extPhy_.get()); }
    common::BcmPhy* bcmPhy() { return dynamic_cast<common::BcmPhy*>(extPhy_.get()); }
    // A frame the MAC hands to the external PHY on its way to the line (its FIFO fills).
    void externalPhyTransmitted(std::size_t bytes);
    // The temperature sensor and line FIFO of the port's external PHY: the Yonn PHY's; nullptr on other
    // boards.
    common::PhyMonitor* phyMonitor();
    // The copper boards' PHY cable diagnostic (MMD 30), at this port's PHY address.
    common::CableTdr& cableTdr() { return cableTdr_; }
    // Every MDIO command word the host wrote, with its MDIO port; reads of the command registers.
    struct MdioFrame {
        unsigned port;
        std::uint32_t command;
    };
    const std::vector<MdioFrame>& mdioFrames() const { return mdioFrames_; }
    // The PHY configuration in effect, the link, the link-status events (quillo_link.cpp). The state is
    // changeable; `setPartner` plugs or pulls the line (the link follows, with an event).
    LinkState& link() { return link_; }
    std::uint32_t phyCapsBusyLeft() const { return phyCapsBusyLeft_; }
    void setPartner(bool present);
    std::uint64_t mdioCommandReads() const { return mdioCommandReads_; }
    // The firmware's RSS key and lookup table of a VSI (by VSI number; nullptr: never set). The PF's
    // table (0x0B03 with bit 0 of bytes 18-19) is the lookup-table registers 0x240000 + 0x80 × n.
    struct RssState {
        std::vector<std::uint8_t> key, lut;
    };
    const RssState* rss(std::uint16_t vsi) const;
    // The UDP tunnel table: a port and protocol per filter index (nullopt: free).
    struct UdpTunnel {
        std::uint16_t port = 0;
        std::uint8_t protocol = 0;
        bool operator==(const UdpTunnel&) const = default;
    };
    const std::vector<std::optional<UdpTunnel>>& udpTunnels() const { return tunnels_; }
    // A GPIO pin's LED is on (all five mode bits set).
    bool ledOn(unsigned pin) const;
    // The alternate RAM as the last reset applied it.
    std::span<const std::uint32_t> alternateRamApplied() const { return altRamApplied_; }
    // Whether an EMP image update waits for its release to reset the firmware.
    bool empResetPending() const { return empResetPending_; }
    // The flash area an erase (0x0702, the whole area) opened for the module update that follows: its
    // byte range, none when no area is open (quillo_modules.cpp).
    struct OpenArea {
        std::uint32_t begin = 0, end = 0;
    };
    std::optional<OpenArea> openArea() const;
    // Whether the host may program the flash itself (window writes, EMP byte writes): the flash was blank
    // when the firmware started, or the firmware is a debug build.
    bool hostFlashAccess() const { return hostFlashAccess_; }
    // What the read-only update module received (module pointer byte 1; erased until written).
    const std::vector<std::uint8_t>& roUpdateModule() const { return roUpdate_; }
    // The transition firmware (quillo_transition.cpp): whether it runs, the progress 0x0706 reports, the
    // rearrangements started since power-on, the preservation bits of the last NVM bank update.
    bool transitionFirmwareRunning() const { return tfwRunning_; }
    bool rearranging() const { return rearrange_.has_value(); }
    std::uint8_t nvmProgress() const;
    unsigned rearrangements() const { return rearrangements_; }
    std::uint8_t lastBankPreservation() const { return lastBankPreservation_; }
    // The NVM configuration elements the firmware keeps (0x0704/0x0705), in their order.
    std::vector<ConfigElement> configElements() const;
    // The module bytes the firmware reaches with 0x0628/0x0629 select 2 (by selector << 16 | byte
    // address, 0 until written) and the Cortina PHY's registers of select 3 (page << 16 | register).
    std::uint8_t& moduleByte(std::uint32_t selector, std::uint32_t address) {
        return moduleBytes_[selector << 16 | (address & 0xFFFF)];
    }
    std::uint16_t& cortinaRegister(std::uint32_t page, std::uint32_t reg) {
        return cortinaRegs_[page << 16 | (reg & 0xFFFF)];
    }
    // The Cortina PHY of the Cortina board (on the I2C lines of `cortina_i2c_ports` and behind select 3's
    // page 1), the bit-banged bus of an I2C port, and the PHY-ID NVM's bytes (none without one).
    common::CortinaPhy* cortinaPhy() { return cortina_.get(); }
    // The SerDes register behind the window, and the words written through it as (address, word).
    std::uint32_t serdes(std::uint32_t address) const;
    void setSerdes(std::uint32_t address, std::uint32_t value) { serdes_[address] = value; }
    const std::vector<std::pair<std::uint32_t, std::uint32_t>>& serdesWrites() const { return serdesWrites_; }
    // The external PHY of `external_phy_i2c` at that I2C address; null when there is none.
    common::CortinaPhy* ieeeExternalPhy(std::uint8_t address);
    common::I2cBus& i2cBus(unsigned port) { return i2cBuses_[port % i2cBuses_.size()]; }
    std::vector<std::uint8_t>* phyIdNvm() {
        return phyIdNvmStore_ != nullptr ? &phyIdNvmStore_->bytes() : nullptr;
    }
    // The MDIO interface the last 0x0628/0x0629 named (-1: none).
    int lastPhyInterface() const { return lastPhyInterface_; }
    // The firmware manages the PHY and the link unless the host took them (0x0622 with 0x10).
    bool phyOwnedByHost() const { return link_.phyDebug & aq::kPhyDebugOn; }
    // Element lists of 0x0260/0x0261 (by the first value << 8 | type) and the commands the firmware only
    // takes: what each received last, and what it answers in a buffer (zeros unless a test sets it).
    std::map<std::uint32_t, std::vector<std::uint16_t>>& elementLists() { return elementLists_; }
    const std::vector<std::uint8_t>* opaqueReceived(std::uint16_t opcode) const;
    std::vector<std::uint8_t>& opaqueAnswer(std::uint16_t opcode) { return opaqueAnswers_[opcode]; }
    // Profiles: every section written with 0x0270 and the list of applied profiles 0x0271 reads.
    struct ProfileSection {
        std::uint32_t trackId = 0, type = 0;
        std::vector<std::uint8_t> bytes;
    };
    struct AppliedProfile {
        std::uint32_t trackId = 0, version = 0;
        std::array<std::uint8_t, 32> name{};
    };
    const std::vector<ProfileSection>& profileSections() const { return profileSections_; }
    std::vector<AppliedProfile>& appliedProfiles() { return appliedProfiles_; }

  private:
    friend class data::DataPath; // the data path reads the switch, the link and the port as the MAC does
    struct Queue {
        bool busy = false; // a command is being worked on
        bool stalled = false;
        bool critical = false;
        std::optional<VirtualClock::EventId> event;
        std::vector<std::vector<std::uint8_t>> pendingEvents; // whole 32-byte descriptors + payload
    };
    struct Resource {
        int owner = -1; // an AqSet, or kOtherAgent
        std::uint16_t access = 0;
        std::uint64_t expiresNs = 0;
    };
    static constexpr int kOtherAgent = 3;

    static std::span<const Register<QuilloModel>> registerRows();
    // The PF's side of the VF admin queues (quillo_vf.cpp).
    static std::span<const Register<QuilloModel>> vfRegisterRows();
    static std::span<const Register<QuilloModel>> interruptRegisterRows();
    // The firmware's debug register commands: the function's register behind a device-wide address
    // (nullopt: none of this function's).
    std::optional<std::uint32_t> debugRegisterOf(std::uint32_t address) const;
    void vfSendLengthWritten(RegisterAccess& a, std::uint32_t old);
    void vfReceiveLengthWritten(RegisterAccess& a, std::uint32_t old);
    void vfSendTailWritten(RegisterAccess& a, std::uint32_t old);
    void serveVfSendRing(unsigned vf);
    void clearVfQueues();
    std::uint64_t now() const;
    std::optional<AqSet> setOfRegister(std::uint32_t offset, bool* sendSide = nullptr) const;

    // Register hooks.
    std::uint32_t timerRead(RegisterAccess& a);
    std::uint32_t identityRead(RegisterAccess& a);
    std::uint32_t portRead(RegisterAccess& a);
    std::uint32_t aqLengthRead(RegisterAccess& a);
    void aqLengthWritten(RegisterAccess& a, std::uint32_t old);
    void aqSendTailWritten(RegisterAccess& a, std::uint32_t old);
    void aqReceiveTailWritten(RegisterAccess& a, std::uint32_t old);
    std::uint32_t nvmGeneralRead(RegisterAccess& a);
    std::uint32_t flashAccessRead(RegisterAccess& a);
    std::uint32_t srControlRead(RegisterAccess& a);
    void srControlWritten(RegisterAccess& a, std::uint32_t old);
    std::uint32_t resetStatusRead(RegisterAccess& a);
    void otherCauseControlWritten(RegisterAccess& a, std::uint32_t old);
    // A vector's interrupt: its message when MSI-X is on.
    void raiseVector(unsigned vector);
    std::uint32_t unitsLoadedRead(RegisterAccess& a);
    void resetTriggerWritten(RegisterAccess& a, std::uint32_t old);
    std::uint32_t pfControlRead(RegisterAccess& a);
    void pfControlWritten(RegisterAccess& a, std::uint32_t old);
    std::uint32_t barControlRead(RegisterAccess& a);
    // The capability lists at power-on: what the firmware makes of the keys, then the records given.
    void buildCapabilities();
    std::uint16_t listCapabilities(std::array<std::uint8_t, aq::kDescriptorBytes>& d,
                                   std::vector<std::uint8_t>& buffer, std::size_t* returned);
    std::uint16_t rxControl(std::array<std::uint8_t, aq::kDescriptorBytes>& d);
    static void ApplySwitchSettings(ModelParams& params, SwitchKnobs& knobs);
    static SettingsDoc DocumentSwitchSettings();
    void buildSwitch();
    std::uint16_t switchCommand(std::array<std::uint8_t, aq::kDescriptorBytes>& d,
                                std::vector<std::uint8_t>& buffer);
    const SwitchElement* element(std::uint16_t seid) const;
    std::uint16_t freeSeid(std::uint16_t from) const;
    std::uint16_t vsiNumber(std::uint16_t seid) const;
    void putVsiCounts(std::array<std::uint8_t, aq::kDescriptorBytes>& d) const;
    std::uint16_t addVsi(std::array<std::uint8_t, aq::kDescriptorBytes>& d,
                         std::vector<std::uint8_t>& buffer);
    std::uint16_t addVeb(std::array<std::uint8_t, aq::kDescriptorBytes>& d);
    std::uint16_t vebParams(std::array<std::uint8_t, aq::kDescriptorBytes>& d);
    std::uint16_t deleteElement(std::array<std::uint8_t, aq::kDescriptorBytes>& d);
    std::uint16_t macVlan(std::array<std::uint8_t, aq::kDescriptorBytes>& d,
                          std::vector<std::uint8_t>& buffer);
    std::uint16_t promiscuous(std::array<std::uint8_t, aq::kDescriptorBytes>& d);
    std::uint16_t ethertypeFilter(std::array<std::uint8_t, aq::kDescriptorBytes>& d);
    std::uint16_t cloudFilters(std::array<std::uint8_t, aq::kDescriptorBytes>& d,
                               std::vector<std::uint8_t>& buffer);
    std::uint16_t getSwitchConfig(std::array<std::uint8_t, aq::kDescriptorBytes>& d,
                                  std::vector<std::uint8_t>& buffer, std::size_t* returned);
    std::uint16_t vsiParams(std::array<std::uint8_t, aq::kDescriptorBytes>& d,
                            std::vector<std::uint8_t>& buffer, std::size_t* returned);
    std::uint16_t alternateRamCommand(std::array<std::uint8_t, aq::kDescriptorBytes>& d);
    std::uint16_t alternateRamBlock(std::array<std::uint8_t, aq::kDescriptorBytes>& d,
                                    std::vector<std::uint8_t>& buffer, std::size_t* returned);
    std::uint16_t lldpAgent(std::array<std::uint8_t, aq::kDescriptorBytes>& d);
    std::uint32_t portDisableReset(unsigned index) const;
    std::uint32_t backpressureRead(RegisterAccess& a);
    std::uint32_t phyAddressSelectRead(RegisterAccess& a);
    std::uint32_t sbDataRead(RegisterAccess& a);
    std::uint32_t mdioCommandRead(RegisterAccess& a);
    void mdioCommandWritten(RegisterAccess& a, std::uint32_t old);
    std::uint16_t phyCommand(std::array<std::uint8_t, aq::kDescriptorBytes>& d);
    // The PHY and link firmware (quillo_link.cpp).
    static void ApplyLinkSettings(ModelParams& params, LinkKnobs& knobs);
    static SettingsDoc DocumentLinkSettings();
    std::uint16_t linkCommand(AqSet set, std::array<std::uint8_t, aq::kDescriptorBytes>& d,
                              std::vector<std::uint8_t>& buffer, std::size_t* returned);
    std::uint16_t phyCapabilities(std::array<std::uint8_t, aq::kDescriptorBytes>& d,
                                  std::vector<std::uint8_t>& buffer, std::size_t* returned);
    void linkPowerOn();
    void restartLink();
    void setLink(bool up);
    bool linkPossible() const;
    std::uint8_t resolvedSpeed() const;
    void fillLinkInfo(std::array<std::uint8_t, aq::kDescriptorBytes>& d) const;
    std::uint32_t macLinkStatusRead(RegisterAccess& a);
    std::uint32_t lpiStatusRead(RegisterAccess& a);
    static constexpr std::uint32_t kClause22 = 0x20; // beside the 32 clause-45 devices
    static std::uint64_t PhyKey(std::uint32_t phy, std::uint32_t device, std::uint32_t reg) {
        return std::uint64_t(phy) << 32 | std::uint64_t(device) << 16 | (reg & 0xFFFF);
    }
    void sbDataWritten(RegisterAccess& a, std::uint32_t old);
    // Whether the firmware's API is 1.`minor` or later (every version check of the firmware's commands).
    bool apiAtLeast(std::uint16_t minor) const {
        return knobs_.apiMajor > 1 || (knobs_.apiMajor == 1 && knobs_.apiMinor >= minor);
    }
    // The firmware's resets, small commands and pins (quillo_fw.cpp).
    static void ApplyFirmwareSettings(ModelParams& params, FirmwareKnobs& knobs);
    static SettingsDoc DocumentFirmwareSettings();
    void firmwarePowerOn();
    // The flash modules (quillo_modules.cpp): the area table, the erase of a whole area, the host's
    // own flash writes.
    static void ApplyFlashSettings(ModelParams& params, FlashKnobs& knobs);
    static SettingsDoc DocumentFlashSettings();
    static std::span<const Register<QuilloModel>> flashRegisterRows();
    // The I2C masters, the sideband's timing, the MAC loopback words and the Birrel PHY's loopbacks
    // (quillo_i2c.cpp).
    static void ApplyI2cSettings(ModelParams& params, I2cKnobs& knobs);
    static SettingsDoc DocumentI2cSettings();
    static std::span<const Register<QuilloModel>> i2cRegisterRows();
    void attachI2c();
    void i2cPowerOn();
    static std::span<const Register<QuilloModel>> ieeeRegisterRows();
    static void ApplyIeeeSettings(ModelParams& params, IeeeKnobs& knobs);
    static SettingsDoc DocumentIeeeSettings();
    void attachIeee();
    void ieeePowerOn();
    std::uint32_t serdesAddressRead(RegisterAccess& a);
    std::uint32_t serdesDataRead(RegisterAccess& a);
    void serdesDataWritten(RegisterAccess& a, std::uint32_t old);
    std::uint32_t i2cParamsRead(RegisterAccess& a);
    void i2cParamsWritten(RegisterAccess& a, std::uint32_t old);
    void i2cCommandWritten(RegisterAccess& a, std::uint32_t old);
    std::uint32_t sbCommandRead(RegisterAccess& a);
    void sbCommandWritten(RegisterAccess& a, std::uint32_t old);
    std::uint16_t& cortinaPageRegister(std::uint32_t page, std::uint32_t reg, bool write,
                                       std::uint16_t value);
    // The Birrel-A PHY's loopback registers as its state makes them read; false: plain storage.
    bool birrelRead(std::uint32_t phy, std::uint32_t device, std::uint16_t reg, std::uint16_t* value);
    bool birrelLoopbackActive(bool external) const;
    bool cableTdrAt(std::uint32_t phy) const;
    void flashStarted();
    std::uint32_t liveCopyOffset(std::uint8_t module) const;
    std::uint16_t eraseArea(std::uint8_t module);
    // Whether the NVM command in hand is answered busy (`nvm_busy_commands`).
    bool nvmCommandBusy();
    void attachSerialFlash();
    // The host's erases through FLASH_ACCESS and the second generation's SPI controller (quillo_spi.cpp).
    static std::span<const Register<QuilloModel>> spiRegisterRows();
    void spiPowerOn();
    void flashAccessErase(std::uint32_t written);
    bool flashAccessBusy() const;
    std::uint32_t spiCommandRead(RegisterAccess& a);
    void spiCommandWritten(RegisterAccess& a, std::uint32_t old);
    std::uint32_t spiStatusRead(RegisterAccess& a);
    void spiWriteFifoWritten(RegisterAccess& a, std::uint32_t old);
    std::uint32_t spiReadFifoRead(RegisterAccess& a);
    // The Yonn or Broadcom PHY of the board (quillo_ext_phy.cpp): made at attach by device id; clause-45
    // cycles at its address go to it.
    void attachExternalPhy();
    common::ExternalMdioPhy* externalPhyAt(std::uint32_t phy) const;
    std::uint16_t phyRead45(std::uint32_t phy, std::uint32_t device, std::uint16_t reg);
    void phyWrite45(std::uint32_t phy, std::uint32_t device, std::uint16_t reg, std::uint16_t value);
    bool externalPhyLinkUp() const;
    void flashAccessWritten(RegisterAccess& a, std::uint32_t old);
    void eraseOpenArea(std::uint32_t at, std::uint32_t length);
    void flashWindowWrite(std::uint64_t offset, unsigned width, std::uint64_t value);
    std::optional<std::uint64_t> flashWindowOffset(std::uint64_t barOffset);
    std::uint32_t empFlashControlRead(RegisterAccess& a);
    void empFlashControlWritten(RegisterAccess& a, std::uint32_t old);
    void firmwareRestarted();
    std::uint64_t resetDurationNs() const;
    void markReset(std::uint32_t kind, std::uint64_t startsInNs);
    void restartFirmware();
    void nvmReleased();
    std::uint32_t gpioPinReset(unsigned index) const;
    std::uint32_t mfpModeRead(RegisterAccess& a);
    std::uint16_t lldpRestore(std::array<std::uint8_t, aq::kDescriptorBytes>& d);
    std::uint16_t udpTunnel(std::array<std::uint8_t, aq::kDescriptorBytes>& d);
    std::uint16_t rssCommand(std::array<std::uint8_t, aq::kDescriptorBytes>& d,
                             std::vector<std::uint8_t>& buffer, std::size_t* returned);
    bool vsiNumberKnown(std::uint16_t number) const;
    std::uint16_t elementList(std::array<std::uint8_t, aq::kDescriptorBytes>& d,
                              std::vector<std::uint8_t>& buffer);
    std::uint16_t writeProfile(std::array<std::uint8_t, aq::kDescriptorBytes>& d,
                               std::vector<std::uint8_t>& buffer);
    std::uint16_t readProfiles(std::vector<std::uint8_t>& buffer, std::size_t* returned);
    std::uint16_t opaqueCommand(std::uint16_t opcode, std::array<std::uint8_t, aq::kDescriptorBytes>& d,
                                std::vector<std::uint8_t>& buffer, std::size_t* returned);
    static bool IsOpaqueCommand(std::uint16_t opcode);
    // Commands that answer in their buffer although the host flags it as going to the firmware.
    static bool AnswersInBuffer(std::uint16_t opcode);
    // The PHY register commands (quillo_phy_cmds.cpp).
    void phyPowerOn();
    // What a read of a PHY register holding `value` answers (noisy while `phy_noisy_reads` lasts).
    std::uint16_t phyReadValue(std::uint16_t value);
    std::uint32_t resetFromKnob(unsigned index) const;
    std::uint32_t barControlReset(unsigned index) const;

    // Register access from any path (BAR0, the configuration window, the firmware's debug commands).
    std::uint64_t readRegister(std::uint64_t offset, unsigned width);
    void writeRegister(std::uint64_t offset, unsigned width, std::uint64_t value);

    // The admin queue (quillo_aq.cpp).
    struct Waiting {
        std::uint32_t length = 0, entries = 0, head = 0;
        std::uint64_t slot = 0; // the descriptor at the head
    };
    // The send queue's command at the head, when one waits (the queue enabled, head and tail in the
    // ring and apart).
    std::optional<Waiting> waitingCommand(AqSet set) const;
    void scheduleNext(AqSet set);
    void processOne(AqSet set);
    bool faultHits(std::uint16_t opcode);
    // A fault of a key with a count: every time (count 0), else while `left` (from the count) lasts.
    static bool CountedFaultHits(std::uint32_t count, std::uint32_t& left) {
        if (count == 0)
            return true;
        if (left == 0)
            return false;
        --left;
        return true;
    }
    std::uint64_t latencyOf(std::uint16_t opcode) const;
    void clearQueueRegisters(AqSet set);
    void quiesceQueue(AqSet set);
    void deliverEvents(AqSet set);
    // One command: the descriptor is changed in place into its write-back; `buffer` holds what the host
    // sent (host-to-firmware) or receives what the firmware returns, `returned` its length.
    std::uint16_t execute(AqSet set, std::array<std::uint8_t, aq::kDescriptorBytes>& d,
                          std::vector<std::uint8_t>& buffer, std::size_t* returned);
    std::uint16_t requestResource(AqSet set, std::array<std::uint8_t, aq::kDescriptorBytes>& d);
    std::uint16_t releaseResource(AqSet set, std::array<std::uint8_t, aq::kDescriptorBytes>& d);
    void expireResource();
    void releaseResourcesOf(int agent);
    bool holdsNvmForWriting(AqSet set);

    // The NVM (quillo_nvm.cpp).
    void loadShadowRam();
    // What the firmware does for the diagnostics (quillo_diag_fw.cpp): the global reset's autoload of the
    // registers from the shadow RAM, and the admin-queue loopback.
    void applyGlobalAutoload();
    std::uint16_t aqLoopback(AqSet set, const std::array<std::uint8_t, aq::kDescriptorBytes>& d);
    std::uint16_t nvmRead(std::uint8_t module, std::uint32_t offset, std::span<std::uint8_t> out);
    std::uint16_t nvmErase(AqSet set, std::uint8_t module, std::uint32_t offset, std::uint32_t length);
    // An update of the shadow RAM or a module; with `apply` false only what the firmware checks first.
    std::uint16_t nvmUpdate(AqSet set, std::uint8_t flags, std::uint8_t module, std::uint32_t offset,
                            std::span<const std::uint8_t> data, bool* commit, bool apply = true);
    // The completion event of an NVM update: bytes 16-31 of the command, or what `nvm_event_fault` makes
    // of them (when it hits; nothing when the event goes missing).
    void postUpdateEvent(AqSet set, const std::array<std::uint8_t, aq::kDescriptorBytes>& command);
    // Whether the event fault hits the update now in hand (counted per command).
    bool nvmEventFaultHits();
    std::uint16_t nvmConfigRead(std::uint8_t flags, std::uint32_t id, std::span<std::uint8_t> out,
                                std::uint16_t* count, std::size_t* returned);
    std::uint16_t nvmConfigWrite(AqSet set, std::uint8_t flags, std::uint16_t count,
                                 std::span<const std::uint8_t> elements);
    std::optional<std::uint32_t> moduleBase(std::uint8_t module) const;
    // The modules kept twice (quillo_transition.cpp): an update goes into the copy that is not live, and
    // its last command switches the live copy.
    bool keptTwice(std::uint8_t module) const;
    std::optional<std::uint32_t> writeBase(std::uint8_t module) const;
    void switchCopies(std::uint8_t module, std::uint8_t flags);
    void switchLiveCopy(std::uint8_t module, std::uint8_t flags);
    void bankSwitched(std::uint32_t bankAt, std::uint8_t flags);
    void storeConfigElements(const std::vector<ConfigElement>& list);
    static void ApplyTransitionSettings(ModelParams& params, TransitionKnobs& knobs);
    static SettingsDoc DocumentTransitionSettings();
    void transitionStarted();
    bool firmwareModuleIsTransitionFw() const;
    std::uint16_t nvmProgressCommand(std::array<std::uint8_t, aq::kDescriptorBytes>& d);
    std::uint16_t oemPostUpdate();
    std::uint16_t rearrangeCommand(AqSet set, const std::array<std::uint8_t, aq::kDescriptorBytes>& d);
    void finishRearrange();
    bool readOnlyWord(std::size_t word) const;
    void commitShadowRam();
    // Flash changes, each a counted program or erase cycle (nothing changes after the power cut).
    void eraseFlash(std::uint32_t offset, std::uint32_t length);
    void programFlash(std::uint32_t offset, std::span<const std::uint8_t> bytes);
    int validBank() const;

    FunctionContext* ctx_ = nullptr;
    RegisterFile regs_;
    pe::PeEngine pe_{regs_};
    lan::LanEngine lan_{regs_};
    data::DataPath data_{*this};
    QuilloKnobs knobs_;
    common::PowerCut powerCut_;
    common::Refusals refusals_;
    common::MsixVectors msix_;
    PersistentStore* flashStore_ = nullptr;
    std::uint32_t pfId_ = 0;
    std::uint32_t port_ = 0;
    // Why the board cannot have this function as described (its key), found at attach; the PF number it
    // took on its device.
    std::string refusal_, refusalKey_;
    bool pfNumberTaken_ = false;
    bool pfCountGiven_ = false; // the description gives `pf_count`
    std::uint32_t configWindowAddress_ = 0;

    std::array<Queue, kAqSets> queues_{};
    std::array<unsigned, kAqSets> eventsPosted_{};
    std::array<unsigned, kAqSets> eventsDropped_{};
    std::vector<CommandRecord> commands_;
    unsigned faultsLeft_ = 0;
    unsigned faultsPassLeft_ = 0;
    Resource resource_;
    std::vector<std::uint8_t> driverVersion_;
    int toolsPfContext_ = -1;
    std::vector<CapabilityRecord> deviceCaps_, functionCaps_;
    std::uint32_t rxCtlBusyLeft_ = 0;
    std::vector<SwitchElement> switch_;
    std::map<std::uint16_t, VsiState> vsis_;
    std::map<std::uint16_t, std::uint16_t> vebFlags_;     // seid: the flags it was added with
    std::map<std::uint16_t, std::uint16_t> vebDownlinks_; // seid: the VSI it was added above
    PortParameters portParameters_;
    SwitchSettings switchSettings_;
    std::vector<std::uint32_t> altRam_ = std::vector<std::uint32_t>(aq::kAltRamWords, 0);
    bool altRamPending_ = false;
    unsigned altRamDone_ = 0;
    bool lldpStopped_ = false, lldpPersistent_ = false;
    std::map<std::uint32_t, std::uint32_t> sideband_;   // destination << 16 | register
    std::map<std::uint64_t, std::uint16_t> phyRegs_;    // PhyKey
    std::map<std::uint32_t, std::uint16_t> phyLatched_; // phy << 8 | device: the clause-45 address cycle
    std::vector<MdioFrame> mdioFrames_;
    std::uint64_t mdioCommandReads_ = 0;
    LinkState link_;
    std::uint32_t phyCapsBusyLeft_ = 0;
    std::optional<VirtualClock::EventId> linkEvent_;

    std::vector<std::uint16_t> sr_;
    int activeBank_ = -1;
    std::uint32_t nvmEventFaultsLeft_ = 0;
    std::optional<VirtualClock::EventId> srctlEvent_;
    std::optional<VirtualClock::EventId> commitEvent_;

    // Resets.
    std::uint64_t resetEndsNs_ = 0;     // RSTAT reads non-zero before this
    std::uint32_t resetKind_ = 0;       // what RSTAT bits 1:0 show meanwhile
    std::uint64_t firmwareReadyNs_ = 0; // ULD bits come back then
    std::uint64_t pfResetEndsNs_ = 0;
    bool pfResetRunning_ = false;
    std::optional<VirtualClock::EventId> resetEvent_;
    std::optional<VirtualClock::EventId> pfResetEvent_;
    bool stickyWritten_ = false;   // the sticky register was written since power-on
    bool inCommand_ = false;       // the firmware is executing a command (its register writes come from it)
    bool empImageWritten_ = false; // an EMP image update ended; its release resets the firmware
    bool empResetPending_ = false;
    std::optional<VirtualClock::EventId> empEvent_;
    // The flash modules (quillo_modules.cpp).
    struct AreaErase {
        OpenArea area;
        std::vector<bool> erased; // per 4 KB sector of the area
    };
    std::optional<AreaErase> areaErase_;
    bool hostFlashAccess_ = false;
    std::vector<std::uint8_t> roUpdate_ = std::vector<std::uint8_t>(nvm::kRoUpdateBytes, 0xFF);
    bool empFlashBusy_ = false, empFlashRefused_ = false;
    std::uint32_t nvmBusyLeft_ = 0;
    std::unique_ptr<common::SpiNorFlash> serialFlash_; // the flash part behind FLASH_ACCESS's lines
    std::optional<VirtualClock::EventId> empFlashEvent_;
    // The host's erases and the SPI controller (quillo_spi.cpp).
    std::optional<VirtualClock::EventId> flashEraseEvent_;
    std::vector<std::uint32_t> spiWriteFifo_, spiReadFifo_;
    std::size_t spiReadNext_ = 0;
    std::uint32_t spiStatus_ = 0;
    std::uint64_t spiBusyUntilNs_ = 0;
    // The transition firmware (quillo_transition.cpp).
    struct Rearrange {
        AqSet set = AqSet::Tools;
        std::uint8_t change = 0;
        std::uint64_t startNs = 0;
        bool fails = false;
        std::array<std::uint8_t, 16> params{};
    };
    bool tfwRunning_ = false;
    std::optional<Rearrange> rearrange_;
    std::optional<VirtualClock::EventId> rearrangeEvent_;
    std::uint8_t progress_ = 0;
    std::uint32_t rearrangeFaultsLeft_ = 0;
    unsigned rearrangements_ = 0;
    std::uint8_t lastBankPreservation_ = 0;

    // RSS, tunnels, lists, profiles and the commands the firmware only takes (quillo_fw.cpp).
    std::map<std::uint16_t, RssState> rss_;
    std::vector<std::optional<UdpTunnel>> tunnels_;
    std::vector<std::uint32_t> altRamApplied_ = std::vector<std::uint32_t>(aq::kAltRamWords, 0);
    std::map<std::uint32_t, std::vector<std::uint16_t>> elementLists_;
    std::map<std::uint16_t, std::vector<std::uint8_t>> opaqueReceived_, opaqueAnswers_;
    std::vector<ProfileSection> profileSections_;
    std::vector<AppliedProfile> appliedProfiles_;
    unsigned profileWrites_ = 0;
    // The PHY register commands' module bytes and Cortina registers (quillo_phy_cmds.cpp).
    std::map<std::uint32_t, std::uint8_t> moduleBytes_;
    std::map<std::uint32_t, std::uint16_t> cortinaRegs_;
    int lastPhyInterface_ = -1;
    std::uint32_t phyNoisyLeft_ = 0;
    // Messages each VF sent its PF.
    std::array<unsigned, reg::kVfAqQueues> vfMessages_{};
    // The board's Yonn or Broadcom PHY and the Yonn PHY's EEPROM (quillo_ext_phy.cpp).
    std::unique_ptr<common::ExternalMdioPhy> extPhy_;
    common::CableTdr cableTdr_{[this] { return now(); }};
    PersistentStore* phyEepromStore_ = nullptr;
    // The I2C masters' bit-banged buses, the Cortina PHY on them, the PHY-ID NVM (quillo_i2c.cpp).
    std::array<common::I2cBus, 4> i2cBuses_;
    std::unique_ptr<common::CortinaPhy> cortina_;
    std::unique_ptr<common::CortinaI2cDevice> cortinaDevice_;
    // The SerDes behind the window and the external PHYs of the compliance tests.
    std::map<std::uint32_t, std::uint32_t> serdes_;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> serdesWrites_;
    std::uint32_t serdesMissesLeft_ = 0;
    std::vector<std::unique_ptr<common::CortinaPhy>> ieeePhys_;
    std::vector<std::unique_ptr<common::CortinaI2cDevice>> ieeePhyDevices_;
    PersistentStore* phyIdNvmStore_ = nullptr;
    std::uint32_t sbBusyLeft_ = 0;
};

// Registers "quillo".
void RegisterQuilloModels();

} // namespace hwasim::quillo
