// The device record of the protocol engine's shared code: its initialisation with the operation tables,
// and the PE register set-up.
#pragma once
#include "rovix_type.h"

// 0; -47 when a PF's BAR control register does not enable the PE doorbell area (nothing installed then);
// for a VF the result of its last virtual-channel request.
rovix_status_code rovix_device_init(rovix_sc_dev* dev, rovix_device_init_info* info);
rovix_status_code rovix_device_init_pestat(rovix_vsi_pestat* pestat);
rovix_status_code rovix_device_init_uk(rovix_dev_uk* dev);
void rovix_setup_pe_registers(rovix_sc_dev* dev);

// The tables the device record points to (rovix_device.cpp, and for the HMC and miscellaneous CQP
// commands rovix_hmc_ops.cpp). A slot of a part not built yet is NULL.
extern const rovix_ccq_ops rovix_ccq_ops_table;
extern const rovix_ceq_ops rovix_ceq_ops_table;
extern const rovix_aeq_ops rovix_aeq_ops_table;
extern const rovix_pd_ops rovix_pd_ops_table;
extern const rovix_priv_qp_ops rovix_priv_qp_ops_table;
extern const rovix_priv_cq_ops rovix_priv_cq_ops_table;
extern const rovix_mr_ops rovix_mr_ops_table;
extern const rovix_cqp_misc_ops rovix_cqp_misc_ops_table;
extern const rovix_hmc_ops rovix_hmc_ops_table;
extern const rovix_pestat_ops rovix_pestat_ops_table;
extern const rovix_vchnl_ops rovix_vchnl_ops_table;
