// Stand-ins for routines of the gigabit shared code whose own files are not in the library yet: the
// chip files' install routines and the link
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

