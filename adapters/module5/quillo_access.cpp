// Temporary bodies while the operations are built.
#include "quillo_access.h"

#include "hwastatus.h"

HWA_QUILLO_ADAPTER_HEAD* _HwaQuilloHeadOf(HWA_ADAPTER_HANDLE) {
    return NULL;
}
BOOLEAN _HwaQuilloIsBaseDriverMode(HWA_ADAPTER_HANDLE) {
    return FALSE;
}
HWA_STATUS _HwaQuilloReadMacRegister32(HWA_ADAPTER_HANDLE, u32, u32*) {
    return HWA_NOT_IMPLEMENTED;
}
HWA_STATUS _HwaQuilloWriteMacRegister32(HWA_ADAPTER_HANDLE, u32, u32) {
    return HWA_NOT_IMPLEMENTED;
}
HWA_STATUS _HwaQuilloBaseDriverReadMacRegister32(HWA_ADAPTER_HANDLE, u32, u32*) {
    return HWA_NOT_IMPLEMENTED;
}
HWA_STATUS _HwaQuilloBaseDriverWriteMacRegister32(HWA_ADAPTER_HANDLE, u32, u32) {
    return HWA_NOT_IMPLEMENTED;
}
void* _HwaQuilloGetRegisterSetAddress(HWA_ADAPTER_HANDLE, u64*) {
    return NULL;
}
BOOLEAN _HwaQuilloCheckCsrAccessViaIo(HWA_ADAPTER_HANDLE) {
    return FALSE;
}
HWA_STATUS _HwaQuilloReadMacRegister32Aq(HWA_ADAPTER_HANDLE, u32, u32*) {
    return HWA_NOT_IMPLEMENTED;
}
HWA_STATUS _HwaQuilloWriteMacRegister32Aq(HWA_ADAPTER_HANDLE, u32, u32) {
    return HWA_NOT_IMPLEMENTED;
}
HWA_STATUS _HwaQuilloAcquireToolsAq(HWA_ADAPTER_HANDLE, BOOLEAN) {
    return HWA_NOT_IMPLEMENTED;
}
HWA_STATUS _HwaQuilloReleaseToolsAq(HWA_ADAPTER_HANDLE) {
    return HWA_NOT_IMPLEMENTED;
}
HWA_STATUS _HwaQuilloInitializeAdminQ(HWA_ADAPTER_HANDLE, u32) {
    return HWA_NOT_IMPLEMENTED;
}
HWA_STATUS _HwaQuilloShutdownAdminQ(HWA_ADAPTER_HANDLE) {
    return HWA_NOT_IMPLEMENTED;
}
HWA_STATUS _HwaQuilloSendAdminQCmd(HWA_ADAPTER_HANDLE, void*, u32, void*, u16, BOOLEAN) {
    return HWA_NOT_IMPLEMENTED;
}
HWA_STATUS _HwaQuilloCleanAdminQ(HWA_ADAPTER_HANDLE) {
    return HWA_NOT_IMPLEMENTED;
}
HWA_STATUS _HwaQuilloReceiveAdminQCmd(HWA_ADAPTER_HANDLE, void*, u32, void*, u32, u16*) {
    return HWA_NOT_IMPLEMENTED;
}
HWA_STATUS _HwaQuilloInitializeControlQ(HWA_ADAPTER_HANDLE, u32, u32) {
    return HWA_NOT_IMPLEMENTED;
}
HWA_STATUS _HwaQuilloShutdownControlQ(HWA_ADAPTER_HANDLE, u32) {
    return HWA_NOT_IMPLEMENTED;
}
HWA_STATUS _HwaQuilloSendControlQCmd(HWA_ADAPTER_HANDLE, u32, void*, u32, void*, u16, BOOLEAN) {
    return HWA_NOT_IMPLEMENTED;
}
HWA_STATUS _HwaQuilloCleanControlQ(HWA_ADAPTER_HANDLE, u32) {
    return HWA_NOT_IMPLEMENTED;
}
HWA_STATUS _HwaQuilloReceiveControlQCmd(HWA_ADAPTER_HANDLE, u32, void*, u32, void*, u32, u16*) {
    return HWA_NOT_IMPLEMENTED;
}
BOOLEAN _HwaQuilloIsControlQSupported(HWA_ADAPTER_HANDLE, u32) {
    return FALSE;
}
u8 _HwaQuilloGetPfId(HWA_ADAPTER_HANDLE) {
    return 0;
}
HWA_STATUS _HwaQuilloWaitForAqEvent(HWA_ADAPTER_HANDLE, u16, u64, void*, u32) {
    return HWA_NOT_IMPLEMENTED;
}
HWA_STATUS _HwaQuilloReadNvmConfig(HWA_ADAPTER_HANDLE, u32, void*, u16, u16*) {
    return HWA_NOT_IMPLEMENTED;
}
HWA_STATUS _HwaQuilloWriteNvmConfig(HWA_ADAPTER_HANDLE, void*, u16, u16) {
    return HWA_NOT_IMPLEMENTED;
}
HWA_STATUS _HwaQuilloReadNvmConfigAq(HWA_ADAPTER_HANDLE, u32, void*, u16, u16*, BOOLEAN) {
    return HWA_NOT_IMPLEMENTED;
}
HWA_STATUS _HwaQuilloWriteNvmConfigAq(HWA_ADAPTER_HANDLE, void*, u16, u16, BOOLEAN) {
    return HWA_NOT_IMPLEMENTED;
}
HWA_STATUS _HwaQuilloBaseDriverReadNvmConfig(HWA_ADAPTER_HANDLE, u32, void*, u16, u16*) {
    return HWA_NOT_IMPLEMENTED;
}
HWA_STATUS _HwaQuilloBaseDriverWriteNvmConfig(HWA_ADAPTER_HANDLE, void*, u16, u16) {
    return HWA_NOT_IMPLEMENTED;
}
HWA_STATUS _HwaQuilloBaseDriverReadNvmConfigAq(HWA_ADAPTER_HANDLE, u32, void*, u16, u16*, BOOLEAN) {
    return HWA_NOT_IMPLEMENTED;
}
HWA_STATUS _HwaQuilloBaseDriverWriteNvmConfigAq(HWA_ADAPTER_HANDLE, void*, u16, u16, BOOLEAN) {
    return HWA_NOT_IMPLEMENTED;
}
HWA_STATUS _HwaQuilloBaseDriverExecuteAqCommand(HWA_ADAPTER_HANDLE, quillo_aq_desc*, void*, u16*, BOOLEAN) {
    return HWA_NOT_IMPLEMENTED;
}
HWA_STATUS _HwaQuilloBaseDriverGetDescriptor(HWA_ADAPTER_HANDLE, u16, u32, void*, u16*) {
    return HWA_NOT_IMPLEMENTED;
}
HWA_STATUS _HwaQuilloDiscoverCapabilities(HWA_ADAPTER_HANDLE, BOOLEAN) {
    return HWA_NOT_IMPLEMENTED;
}
HWA_STATUS _HwaQuilloGetSwitchConfiguration(HWA_ADAPTER_HANDLE) {
    return HWA_NOT_IMPLEMENTED;
}
void _HwaQuilloStoreFlashAddress(HWA_ADAPTER_HANDLE) {}
void _HwaQuilloSetupSerialFlashInterface(HWA_ADAPTER_HANDLE) {}
HWA_STATUS _HwaQuilloMapAndIdFlash(HWA_ADAPTER_HANDLE) {
    return HWA_NOT_IMPLEMENTED;
}
HWA_STATUS _HwaQuilloAqDiscoverFlashSize(HWA_ADAPTER_HANDLE, u32*) {
    return HWA_NOT_IMPLEMENTED;
}
HWA_STATUS _HwaQuilloGetFlashSize(HWA_ADAPTER_HANDLE, u32*) {
    return HWA_NOT_IMPLEMENTED;
}
HWA_STATUS _HwaQuilloGetFlashId(HWA_ADAPTER_HANDLE, u16*) {
    return HWA_NOT_IMPLEMENTED;
}
HWA_STATUS _HwaQuilloGetFlashInfoStructure(HWA_ADAPTER_HANDLE, HWA_FLASH_INFO*) {
    return HWA_NOT_IMPLEMENTED;
}
HWA_STATUS _HwaQuilloAqReadFlash32(HWA_ADAPTER_HANDLE, u32, u32*) {
    return HWA_NOT_IMPLEMENTED;
}
HWA_STATUS _HwaQuilloAqReadFlash16(HWA_ADAPTER_HANDLE, u32, u16*) {
    return HWA_NOT_IMPLEMENTED;
}
HWA_STATUS _HwaQuilloAqReadFlash8(HWA_ADAPTER_HANDLE, u32, u8*) {
    return HWA_NOT_IMPLEMENTED;
}
