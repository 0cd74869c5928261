// Stand-ins for routines of the gigabit shared code whose own files are not in the library yet: the
// chip files' install routines, the mailbox table's fill, and the link
// layer's flow-control resolution after link-up. Each
// stand-in is the smallest thing that keeps the callers' contracts: an install that stores nothing
// leaves the chip on the generic defaults. A file that brings the real routine takes its stand-in out
// of this file.
#include "hwastatus.h"
#include "kelto_adapter.h"
#include "kelto_i.h"
#include "vesk_api.h"
#include "vesk_g124.h"
#include "vesk_hub.h"
#include "vesk_nvm.h"
#include "vesk_osdep.h"
#include "vesk_regs.h"

void vesk_init_function_pointers_g114(vesk_hw* hw) {
    (void)hw;
    VESK_ENTER();
}

void vesk_init_function_pointers_vf(vesk_hw* hw) {
    (void)hw;
    VESK_ENTER();
}

// The mailbox defaults without the mailbox's own posted read and write, which come with it.
void vesk_init_mbx_ops_generic(vesk_hw* hw) {
    vesk_mbx_ops& ops = hw->mbx.ops;
    ops.init_params = vesk_null_ops_generic;
    ops.read = vesk_null_mbx_transact;
    ops.write = vesk_null_mbx_transact;
    ops.check_for_msg = vesk_null_mbx_check_for_flag;
    ops.check_for_ack = vesk_null_mbx_check_for_flag;
    ops.check_for_rst = vesk_null_mbx_check_for_flag;
}

// The module's transmit/receive ring, packet-buffer and feature routines that the start, stop and reset
// call: until their files are here they change nothing and report success, so that a start without the
// transmit/receive flag, a stop and a reset run whole.
HWA_STATUS _HwaKeltoSetupTransmitAndReceiveStructures(HWA_ADAPTER_STRUCTURE* adapter) { (void)adapter; return HWA_SUCCESS; }
HWA_STATUS _HwaKeltoResetTransmitBufferIndexes(HWA_ADAPTER_STRUCTURE* adapter) { (void)adapter; return HWA_SUCCESS; }
HWA_STATUS _HwaKeltoSetTransmitDefaults(HWA_ADAPTER_STRUCTURE* adapter) { (void)adapter; return HWA_SUCCESS; }
HWA_STATUS _HwaKeltoSetReceiveDefaults(HWA_ADAPTER_STRUCTURE* adapter) { (void)adapter; return HWA_SUCCESS; }
HWA_STATUS _HwaKeltoSetPacketBufferAllocation(HWA_ADAPTER_HANDLE handle, s32 mode) { (void)handle; (void)mode; return HWA_SUCCESS; }
void _HwaKeltoApplyHubTransmitSettings(HWA_ADAPTER_STRUCTURE* adapter) { (void)adapter; }
HWA_STATUS _HwaKeltoSetJumboFramesWorkaround(HWA_ADAPTER_HANDLE handle, BOOLEAN enable) { (void)handle; (void)enable; return HWA_SUCCESS; }

// The loopback selection: until its file is here only "no loopback" can be set, which records it.
BOOLEAN _HwaKeltoSetLoopbackMode(HWA_ADAPTER_STRUCTURE* adapter, HWA_LINK_SETTINGS* settings) {
    HWA_KELTO_ADAPTER_INTERFACE* iface = _HwaKeltoGetInterface(adapter);
    if (iface == NULL || settings == NULL || settings->LoopbackMode != 0) {
        return FALSE;
    }
    iface->LoopbackMode = 0;
    return TRUE;
}

// The PF mailbox's parameter set-up: until its file is here it does nothing.
s32 vesk_install_mbx_pf(vesk_hw* hw) { (void)hw; VESK_ENTER(); return VESK_OK; }
