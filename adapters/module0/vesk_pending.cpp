// Stand-ins for routines of the gigabit shared code whose own files are not in the library yet: the
// chip files' install routines, the mailbox table's fill, and the link
// layer's flow-control resolution after link-up. Each
// stand-in is the smallest thing that keeps the callers' contracts: an install that stores nothing
// leaves the chip on the generic defaults. A file that brings the real routine takes its stand-in out
// of this file.
#include "hwastatus.h"
#include "kelto_adapter.h"
#include "kelto_i.h"
#include "kelto_txrx.h"
#include "vesk_api.h"
#include "vesk_g124.h"
#include "vesk_hub.h"
#include "vesk_nvm.h"
#include "vesk_osdep.h"
#include "vesk_regs.h"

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

// The module's feature routine that the reset calls: until its file is here it changes nothing and
// reports success.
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

// The transmit offloads' per-packet builder: until its file is here no offload is asked for.
HWA_STATUS _HwaKeltoSetupTransmitOffloads(HWA_ADAPTER_STRUCTURE* adapter, u32 queue, u32* data, u32* context,
                                          BOOLEAN* contextNeeded) {
    (void)adapter; (void)queue; (void)data; (void)context;
    if (contextNeeded != NULL) {
        *contextNeeded = FALSE;
    }
    return HWA_SUCCESS;
}

// The PF mailbox's parameter set-up: until its file is here it does nothing.
s32 vesk_install_mbx_pf(vesk_hw* hw) { (void)hw; VESK_ENTER(); return VESK_OK; }

// The mailbox API: until the mailbox's own file is here, the slot calls with the size rules the callers
// rely on (a read cut to the mailbox size, a longer write refused).
s32 vesk_read_mbx(vesk_hw* hw, u32* message, u16 size, u16 mailbox_id) {
    VESK_ENTER();
    const u16 words = size > hw->mbx.size ? hw->mbx.size : size;
    return hw->mbx.ops.read != nullptr ? hw->mbx.ops.read(hw, message, words, mailbox_id) : VESK_E_MAILBOX;
}
s32 vesk_write_mbx(vesk_hw* hw, u32* message, u16 size, u16 mailbox_id) {
    VESK_ENTER();
    if (size > hw->mbx.size) {
        return VESK_E_MAILBOX;
    }
    return hw->mbx.ops.write != nullptr ? hw->mbx.ops.write(hw, message, size, mailbox_id) : VESK_OK;
}
s32 vesk_check_for_msg(vesk_hw* hw, u16 mailbox_id) {
    VESK_ENTER();
    return hw->mbx.ops.check_for_msg != nullptr ? hw->mbx.ops.check_for_msg(hw, mailbox_id) : VESK_E_MAILBOX;
}
s32 vesk_check_for_ack(vesk_hw* hw, u16 mailbox_id) {
    VESK_ENTER();
    return hw->mbx.ops.check_for_ack != nullptr ? hw->mbx.ops.check_for_ack(hw, mailbox_id) : VESK_E_MAILBOX;
}
s32 vesk_check_for_rst(vesk_hw* hw, u16 mailbox_id) {
    VESK_ENTER();
    return hw->mbx.ops.check_for_rst != nullptr ? hw->mbx.ops.check_for_rst(hw, mailbox_id) : VESK_E_MAILBOX;
}
