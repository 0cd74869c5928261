// The gigabit adapter's start, stop and reset, its hardware initialisation and reset, the driver-loaded
// indication, and the public PHY and SFP access (register reads and writes, the PHY's management address
// and identifier, the value filter and the SFP module EEPROM bytes).
//
// The adapter object's `Started` byte is this module's hardware-initialised byte: set once the hardware
// was initialised, cleared by ResetAdapter and by the release so that the next start initialises again.
#pragma once
#include "device_i.h"
#include "hwatypes.h"

// ---- start, stop, reset ----------------------------------------------------------------------------------
HWA_STATUS _HwaKeltoStartAdapter(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaKeltoStopAdapter(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaKeltoResetAdapter(HWA_ADAPTER_HANDLE handle);
// The reset of a function with a virtual-function device id: it is reset through its physical function,
// so this does nothing and answers 0.
HWA_STATUS _HwaKeltoResetAdapterNoOp(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaKeltoResetPhy(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaKeltoSetInterrupts(HWA_ADAPTER_HANDLE handle, BOOLEAN enable);
BOOLEAN _HwaKeltoInitHardware(HWA_ADAPTER_STRUCTURE* adapter);                                 // always 1
HWA_STATUS _HwaKeltoPerformHardwareReset(HWA_ADAPTER_STRUCTURE* adapter, BOOLEAN forceReload); // 0
void _HwaKeltoSetDriverLoaded(HWA_ADAPTER_HANDLE handle, BOOLEAN loaded);
void _HwaKeltoRunG114PhyInitScript(HWA_ADAPTER_STRUCTURE* adapter);
void _HwaKeltoSetTxTuning(HWA_ADAPTER_STRUCTURE* adapter);
void _HwaKeltoResetManageabilityFirmware(HWA_ADAPTER_STRUCTURE* adapter);

// ---- PHY and SFP access -----------------------------------------------------------------------------------
// Runs the shared code's PHY parameter set-up when the PHY id or type is not known yet.
void _HwaKeltoEnsurePhyInitialized(HWA_ADAPTER_STRUCTURE* adapter);
u32 _HwaKeltoGetPhyAddress(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaKeltoSetPhyAddress(HWA_ADAPTER_HANDLE handle, u32 address);
HWA_STATUS _HwaKeltoGetPhyId(HWA_ADAPTER_HANDLE handle, u32* id);
HWA_STATUS _HwaKeltoReadPhyRegister16(HWA_ADAPTER_HANDLE handle, u32 offset, u16* value);
HWA_STATUS _HwaKeltoWritePhyRegister16(HWA_ADAPTER_HANDLE handle, u32 offset, u16 value);
u8 _HwaKeltoFilterPhyRegisterValue(HWA_ADAPTER_HANDLE handle, u32 offset, u16* value);
HWA_STATUS _HwaKeltoReadI2CEeprom8(HWA_ADAPTER_HANDLE handle, u8 offset, u8* value);
HWA_STATUS _HwaKeltoWriteI2CEeprom8(HWA_ADAPTER_HANDLE handle, u8 offset, u8 value);

// ---- routines of the transmit/receive, statistics and feature code ----------------------------------------
HWA_STATUS _HwaKeltoSetupTransmitAndReceiveStructures(HWA_ADAPTER_STRUCTURE* adapter);
HWA_STATUS _HwaKeltoResetTransmitBufferIndexes(HWA_ADAPTER_STRUCTURE* adapter);
HWA_STATUS _HwaKeltoSetTransmitDefaults(HWA_ADAPTER_STRUCTURE* adapter);
HWA_STATUS _HwaKeltoSetReceiveDefaults(HWA_ADAPTER_STRUCTURE* adapter);
HWA_STATUS _HwaKeltoSetPacketBufferAllocation(HWA_ADAPTER_HANDLE handle, s32 mode);
void _HwaKeltoApplyHubTransmitSettings(HWA_ADAPTER_STRUCTURE* adapter);
HWA_STATUS _HwaKeltoSetJumboFramesWorkaround(HWA_ADAPTER_HANDLE handle, BOOLEAN enable);
// The loopback the settings' LoopbackMode names (0 takes loopback off); TRUE when it was set.
BOOLEAN _HwaKeltoSetLoopbackMode(HWA_ADAPTER_STRUCTURE* adapter, HWA_LINK_SETTINGS* settings);
