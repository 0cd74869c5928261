// How the 40-gigabit glue reaches the controller: its registers (mapped, through the PCI configuration
// window, or through the firmware's debug register commands), the PF and Tools admin queues, the wait for
// one command's completion event, the NVM configuration elements, the base-driver pass-through, capability
// and switch-configuration discovery, and the flash set-up the open runs.
//
// The family block (quillo_i.h) begins with HWA_QUILLO_ADAPTER_HEAD: the shared code's record, then the
// glue state these operations keep. The adapter object's FamilyRecord points at that head.
#pragma once
#include "device_i.h"
#include "shared/quillo_aq_switch.h"
#include "shared/quillo_type.h"

// Init flags that start the admin queue at open (bits 31..28); without any of them it never starts.
#define HWA_QUILLO_ADMIN_QUEUE_INIT_FLAGS                                                                    \
    (HWA_INIT_FLAG_TXRX | HWA_INIT_FLAG_FLASH | HWA_INIT_FLAG_EEPROM | HWA_INIT_FLAG_EXCLUSIVE)
// The family's one control queue: its admin queue.
#define HWA_QUILLO_CONTROL_QUEUE_ADMIN 1u

// The requests the family sends to the adapter's own network driver (the base driver) in base-driver mode,
// shaped as the platform layer's base-driver requests.
struct HWA_QUILLO_BASE_DRIVER_LINK {
    HWA_STATUS (*ReadEeprom16)(void* adapter, u32 word, u16* value);
    HWA_STATUS (*WriteEeprom16)(void* adapter, u32 requestCode, u32 word, u16* value);
    HWA_STATUS (*ReadFlash)(void* adapter, u8 modulePointer, u32 offset, void* buffer, u32 length);
    HWA_STATUS(*ReadFlashEx)
    (void* adapter, u32 requestCode, u32 requestCode2, u32 reserved, void* buffer, u32 length);
    HWA_STATUS(*WriteFlash)
    (void* adapter, u32 chunkCode, u32 preservationLevel, u8 modulePointer, u32 offset, const void* data,
     u32 length);
    HWA_STATUS (*EraseFlashModule)(void* adapter, u8 modulePointer, u32 pageCount);
    HWA_STATUS (*SendCommand)(void* adapter, u16 opcode, void* buffer, u32 length);
    HWA_STATUS (*ReceiveDescriptor)(void* adapter, u16 opcode, void* buffer, u32 length);
};
// The platform layer's base-driver requests.
extern const HWA_QUILLO_BASE_DRIVER_LINK _HwaQuilloPlatformBaseDriver;

// What the register routes, the Tools admin queue and the switch-configuration discovery keep per adapter.
struct HWA_QUILLO_ACCESS_STATE {
    u8 DebugFirmware;         // bit 0 of 0x78E8C, read once at open; registers then need no firmware
    u8 AdminQueueRunning;     // between a successful InitializeAdminQ and ShutdownAdminQ
    u8 AdminQueueInitialised; // set by every successful InitializeAdminQ, never cleared
    s32 ToolsAqReferences;    // never below 0
    // The firmware granted the NVM resource to the Tools queue at the last flash-ownership acquire (a debug
    // firmware's forgiven refusal grants nothing).
    u8 NvmGrantHeld;
    // A release the firmware refused while the grant was still running: the resource, and the Tools queue
    // reference taken with it, are still this adapter's until the next acquire takes them over.
    u8 NvmReleaseOwed;

    // Switch-configuration discovery.
    u8* SwitchConfiguration; // owned: a copy of the last answer's header and elements (NULL: none)
    quillo_vsi_context MainVsiContext;
    u16 VebSeid;
    u8 VebCreated; // the VF code created the VEB
    u16 VebUplinkSeid;
    u32 Type1Seid;
    u32 PfSeid;
    u32 MainVsiSeid; // its low 16 bits are the main VSI's seid
    u8 VebPresent;
    // The promiscuous flags the main VSI last took whole from SetPromiscuousMode (PromiscuousKnown set);
    // until then the firmware's own: broadcasts from power-on.
    u32 PromiscuousFlags;
    u8 PromiscuousKnown;

    // The base driver the adapter is connected to: the platform's requests when the open finds the library
    // driverless with a connection, else none (NULL). Connected, the adapter is in base-driver mode.
    const HWA_QUILLO_BASE_DRIVER_LINK* BaseDriver;
};

struct HWA_QUILLO_ADAPTER_HEAD {
    quillo_hw hw;
    HWA_QUILLO_ACCESS_STATE access;
};

// The head of an open adapter's family block; NULL for a handle not in the table or without a block.
HWA_QUILLO_ADAPTER_HEAD* _HwaQuilloHeadOf(HWA_ADAPTER_HANDLE handle);
// Base-driver mode: the adapter is connected to a base driver (the open connects the platform's when the
// library runs driverless with a connection, which this library never does).
BOOLEAN _HwaQuilloIsBaseDriverMode(HWA_ADAPTER_HANDLE handle);
// The base driver the family's base-driver requests go to: the connected one, else the platform's requests
// (which the base-driver operations then answer with, called outside base-driver mode).
const HWA_QUILLO_BASE_DRIVER_LINK* _HwaQuilloBaseDriverOf(HWA_ADAPTER_HANDLE handle);
// The stored init flags ask for the base-driver register route: 0x2000, or 0x4000 with exclusive resources.
BOOLEAN _HwaQuilloIsForcedBaseDriver(HWA_ADAPTER_HANDLE handle);

// ---- register operations of the table --------------------------------------------------------------------
HWA_STATUS _HwaQuilloReadMacRegister32(HWA_ADAPTER_HANDLE handle, u32 offset, u32* value);
HWA_STATUS _HwaQuilloWriteMacRegister32(HWA_ADAPTER_HANDLE handle, u32 offset, u32 value);
HWA_STATUS _HwaQuilloBaseDriverReadMacRegister32(HWA_ADAPTER_HANDLE handle, u32 offset, u32* value);
HWA_STATUS _HwaQuilloBaseDriverWriteMacRegister32(HWA_ADAPTER_HANDLE handle, u32 offset, u32 value);
void* _HwaQuilloGetRegisterSetAddress(HWA_ADAPTER_HANDLE handle, u64* physicalAddress);
BOOLEAN _HwaQuilloCheckCsrAccessViaIo(HWA_ADAPTER_HANDLE handle);

// Registers through the firmware's debug commands (directly with a blank NVM or a debug firmware).
HWA_STATUS _HwaQuilloReadMacRegister32Aq(HWA_ADAPTER_HANDLE handle, u32 offset, u32* value);
HWA_STATUS _HwaQuilloWriteMacRegister32Aq(HWA_ADAPTER_HANDLE handle, u32 offset, u32 value);

// ---- the Tools admin queue --------------------------------------------------------------------------------
HWA_STATUS _HwaQuilloAcquireToolsAq(HWA_ADAPTER_HANDLE handle, BOOLEAN setPfContext);
HWA_STATUS _HwaQuilloReleaseToolsAq(HWA_ADAPTER_HANDLE handle);

// ---- admin-queue and control-queue operations ------------------------------------------------------------
HWA_STATUS _HwaQuilloInitializeAdminQ(HWA_ADAPTER_HANDLE handle, u32 entries);
HWA_STATUS _HwaQuilloShutdownAdminQ(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaQuilloSendAdminQCmd(HWA_ADAPTER_HANDLE handle, void* descriptor, u32 descriptorSize,
                                   void* buffer, u16 bufferSize, BOOLEAN noWait);
HWA_STATUS _HwaQuilloCleanAdminQ(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaQuilloReceiveAdminQCmd(HWA_ADAPTER_HANDLE handle, void* descriptor, u32 descriptorSize,
                                      void* buffer, u32 bufferSize, u16* pending);
HWA_STATUS _HwaQuilloInitializeControlQ(HWA_ADAPTER_HANDLE handle, u32 queue, u32 entries);
HWA_STATUS _HwaQuilloShutdownControlQ(HWA_ADAPTER_HANDLE handle, u32 queue);
HWA_STATUS _HwaQuilloSendControlQCmd(HWA_ADAPTER_HANDLE handle, u32 queue, void* descriptor,
                                     u32 descriptorSize, void* buffer, u16 bufferSize, BOOLEAN noWait);
HWA_STATUS _HwaQuilloCleanControlQ(HWA_ADAPTER_HANDLE handle, u32 queue);
HWA_STATUS _HwaQuilloReceiveControlQCmd(HWA_ADAPTER_HANDLE handle, u32 queue, void* descriptor,
                                        u32 descriptorSize, void* buffer, u32 bufferSize, u16* pending);
BOOLEAN _HwaQuilloIsControlQSupported(HWA_ADAPTER_HANDLE handle, u32 queue);

// The PF number the shared code found.
u8 _HwaQuilloGetPfId(HWA_ADAPTER_HANDLE handle);

// A register of the PHY at the current PHY index's address (the PHY address table), by MDIO frames on the
// controller's MDIO master: clause 45 (the device address) or clause 22 (device address ignored) by board.
// 0; 0xC86A2007 for any failure, a board without an MDIO method included; 1 for a NULL out.
HWA_STATUS _HwaQuilloReadPhyRegisterMdio(HWA_ADAPTER_HANDLE handle, u32 device, u32 reg, u16* value);
HWA_STATUS _HwaQuilloWritePhyRegisterMdio(HWA_ADAPTER_HANDLE handle, u32 device, u32 reg, u16 value);

// For the shared code's module hooks (quillo_module_hooks): the admin queue is up; the Tools queue given
// up and programmed again with the reference count kept (0 or the acquire's failure).
BOOLEAN _HwaQuilloAdminQueueRunning(HWA_ADAPTER_HANDLE handle);
u32 _HwaQuilloReacquireToolsAq(HWA_ADAPTER_HANDLE handle, BOOLEAN setPfContext);

// The base driver's status: 0 idle, its state as it answers (0xC86A2045 busy, 0x086A2046 a read or
// 0x086A2047 a write under way), 0xC86A8002 when the read fails. The wait polls it while it answers busy
// (ms, µs).
HWA_STATUS _HwaQuilloBaseDriverReadDriverStatus(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaQuilloBaseDriverWaitForDriver(HWA_ADAPTER_HANDLE handle, u32 timeoutMs, u32 intervalUs);
// The same wait with the status read given: polled every `intervalUs` while it answers 0xC86A2045, up to
// `timeoutMs` (then 0xC86A0004); 0x086A2046 and 0x086A2047 count as 0, any other answer is the result.
HWA_STATUS _HwaQuilloWaitForDriverStatus(HWA_ADAPTER_HANDLE handle, u32 timeoutMs, u32 intervalUs,
                                         HWA_STATUS (*readStatus)(HWA_ADAPTER_HANDLE handle));

// ---- event wait, NVM configuration, base-driver pass-through ---------------------------------------------
HWA_STATUS _HwaQuilloWaitForAqEvent(HWA_ADAPTER_HANDLE handle, u16 opcode, u64 timeoutMs, void* descriptor,
                                    u32 descriptorSize);
HWA_STATUS _HwaQuilloReadNvmConfig(HWA_ADAPTER_HANDLE handle, u32 id, void* buffer, u16 size, u16* count);
HWA_STATUS _HwaQuilloWriteNvmConfig(HWA_ADAPTER_HANDLE handle, void* buffer, u16 size, u16 count);
HWA_STATUS _HwaQuilloReadNvmConfigAq(HWA_ADAPTER_HANDLE handle, u32 id, void* buffer, u16 size, u16* count,
                                     BOOLEAN extended);
HWA_STATUS _HwaQuilloWriteNvmConfigAq(HWA_ADAPTER_HANDLE handle, void* buffer, u16 size, u16 count,
                                      BOOLEAN extended);
HWA_STATUS _HwaQuilloBaseDriverReadNvmConfig(HWA_ADAPTER_HANDLE handle, u32 id, void* buffer, u16 size,
                                             u16* count);
HWA_STATUS _HwaQuilloBaseDriverWriteNvmConfig(HWA_ADAPTER_HANDLE handle, void* buffer, u16 size, u16 count);
HWA_STATUS _HwaQuilloBaseDriverReadNvmConfigAq(HWA_ADAPTER_HANDLE handle, u32 id, void* buffer, u16 size,
                                               u16* count, BOOLEAN extended);
HWA_STATUS _HwaQuilloBaseDriverWriteNvmConfigAq(HWA_ADAPTER_HANDLE handle, void* buffer, u16 size, u16 count,
                                                BOOLEAN extended);
HWA_STATUS _HwaQuilloBaseDriverExecuteAqCommand(HWA_ADAPTER_HANDLE handle, quillo_aq_desc* descriptor,
                                                void* data, u16* length, BOOLEAN nvmUpdate);
// Read-back modes of the pass-through: the write-back of the command, or the event of an NVM update (the
// request then names the command's opcode).
#define HWA_QUILLO_BASE_DRIVER_WRITEBACK_MODE 1u
#define HWA_QUILLO_BASE_DRIVER_NVM_EVENT_MODE 2u
HWA_STATUS _HwaQuilloBaseDriverGetDescriptor(HWA_ADAPTER_HANDLE handle, u16 opcode, u32 mode, void* buffer,
                                             u16* totalLength);

// ---- capability and switch-configuration discovery --------------------------------------------------------
// TRUE: the device list (0x000B), FALSE: the function list (0x000A).
HWA_STATUS _HwaQuilloDiscoverCapabilities(HWA_ADAPTER_HANDLE handle, BOOLEAN device);
HWA_STATUS _HwaQuilloGetSwitchConfiguration(HWA_ADAPTER_HANDLE handle);

// ---- flash set-up at open and the flash description (quillo_flash.cpp) -----------------------------------
void _HwaQuilloStoreFlashAddress(HWA_ADAPTER_HANDLE handle);
void _HwaQuilloSetupSerialFlashInterface(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaQuilloMapAndIdFlash(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaQuilloAqDiscoverFlashSize(HWA_ADAPTER_HANDLE handle, u32* size);
// The flash sized again (`size` bytes, as the firmware found it): the window unmapped and mapped for that
// size, as far as the BAR shows it, the first generation's window narrowed to a smaller part. A failed
// mapping leaves no window.
void _HwaQuilloResizeFlash(HWA_ADAPTER_HANDLE handle, u32 size);
HWA_STATUS _HwaQuilloGetFlashSize(HWA_ADAPTER_HANDLE handle, u32* size);
HWA_STATUS _HwaQuilloGetFlashId(HWA_ADAPTER_HANDLE handle, u16* id);
HWA_STATUS _HwaQuilloGetFlashInfoStructure(HWA_ADAPTER_HANDLE handle, HWA_FLASH_INFO* info);
HWA_STATUS _HwaQuilloAqReadFlash32(HWA_ADAPTER_HANDLE handle, u32 address, u32* value);
HWA_STATUS _HwaQuilloAqReadFlash16(HWA_ADAPTER_HANDLE handle, u32 address, u16* value);
HWA_STATUS _HwaQuilloAqReadFlash8(HWA_ADAPTER_HANDLE handle, u32 address, u8* value);
