// Stand-ins for routines of the gigabit shared code whose own files are not in the library yet: the
// chip files' install routines, the mailbox table's fill and two g129-class NVM helpers. Each
// stand-in is the smallest thing that keeps the callers' contracts: an install that stores nothing
// leaves the chip on the generic defaults. A file that brings the real routine takes its stand-in out
// of this file.
#include "vesk_api.h"
#include "vesk_nvm.h"
#include "vesk_osdep.h"
#include "vesk_regs.h"

void vesk_init_function_pointers_g109(vesk_hw* hw) {
    (void)hw;
    VESK_ENTER();
}

void vesk_init_function_pointers_g114(vesk_hw* hw) {
    (void)hw;
    VESK_ENTER();
}

void vesk_init_function_pointers_g124(vesk_hw* hw) {
    (void)hw;
    VESK_ENTER();
}

void vesk_init_function_pointers_g129(vesk_hw* hw) {
    (void)hw;
    VESK_ENTER();
}

void vesk_init_function_pointers_g131(vesk_hw* hw) {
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

bool vesk_get_flash_presence_g129(vesk_hw* hw) {
    VESK_ENTER();
    return (vesk_read_reg(hw, VESK_EEC) & VESK_EEC_FLASH_DETECTED) != 0;
}

// The iNVM records are read by the g129 file; until then the record stays as the caller cleared it.
s32 vesk_read_invm_version(vesk_hw* hw, vesk_nvm_version_info* info) {
    (void)hw;
    (void)info;
    VESK_ENTER();
    return VESK_OK;
}
