// The operation tables of the HMC and miscellaneous CQP commands (rovix_device.h).
#include "rovix_cqp_cmds.h"
#include "rovix_device.h"
#include "rovix_hmc.h"
#include "rovix_pble.h"

// Two constant tables gather the engine's HMC, PBLE and CQP routines, so that a caller holding a
// table reaches a routine through a named member. Designated initializers must follow the members'
// declaration order, and a member left out without a default of its own is a null pointer.
const rovix_cqp_misc_ops rovix_cqp_misc_ops_table = {
    .manage_push_page = rovix_sc_manage_push_page,
    .manage_hmc_pm_func_table = rovix_sc_manage_hmc_pm_func_table,
    .set_hmc_resource_profile = rovix_sc_set_hmc_resource_profile,
    .commit_fpm_values = rovix_sc_commit_fpm_values,
    .query_fpm_values = rovix_sc_query_fpm_values,
    .static_hmc_pages_allocated = rovix_sc_static_hmc_pages_allocated,
    .add_arp_cache_entry = rovix_sc_add_arp_cache_entry,
    .delete_arp_cache_entry = rovix_sc_delete_arp_cache_entry,
    .query_arp_cache_entry = rovix_sc_query_arp_cache_entry,
    .manage_apbvt_entry = rovix_sc_manage_apbvt_entry,
    .manage_qhash_table_entry = rovix_sc_manage_qhash_table_entry,
    .alloc_local_mac_ipaddr_entry = rovix_sc_alloc_local_mac_ipaddr_entry,
    .add_local_mac_ipaddr_entry = rovix_sc_add_local_mac_ipaddr_entry,
    .delete_local_ipaddr_entry = rovix_sc_delete_local_ipaddr_entry,
    .cqp_nop = rovix_sc_cqp_nop,
    .commit_fpm_values_done = rovix_sc_commit_fpm_values_done,
    .query_fpm_values_done = rovix_sc_query_fpm_values_done,
    .manage_hmc_pm_func_table_done = rovix_sc_manage_hmc_pm_func_table_done,
    .update_suspend_qp = rovix_sc_suspend_qp,
    .update_resume_qp = rovix_sc_resume_qp,
};

// The PBLE entries share the device's chunk bookkeeping: `pf_hmc_init_pble` lays out the chunk
// ranges before `pf_hmc_allocate_pble` can hand out an index. The getters and `pfvf_hmc_free_pble`
// take that index with the same chunk type. `pf_hmc_del_pble_objects` on the device's own function
// keeps held chunks in use but clears their addresses.
const rovix_hmc_ops rovix_hmc_ops_table = {
    .init_iw_hmc = rovix_sc_init_iw_hmc,
    .parse_fpm_query_buf = parse_fpm_query_buf,
    .configure_iw_fpm = configure_iw_fpm,
    .parse_fpm_commit_buf = parse_fpm_commit_buf,
    .pf_hmc_init_pble = rovix_sc_pf_hmc_init_pble,
    .pf_hmc_allocate_pble = rovix_sc_pf_hmc_alloc_pble,
    .pfvf_hmc_free_pble = rovix_sc_pfvf_hmc_free_pble,
    .pf_hmc_del_pble_objects = rovix_sc_pf_hmc_del_pble_objects,
    .pf_hmc_pble_get_va = rovix_sc_pf_hmc_pble_get_va,
    .pf_hmc_pble_get_first_fpm_idx = rovix_sc_pf_hmc_pble_get_first_fpm_idx,
    .Create_hmc_object = rovix_sc_create_hmc_obj,
    .delete_hmc_object = rovix_sc_del_hmc_obj,
};
