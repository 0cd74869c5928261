// The operation tables of the HMC and miscellaneous CQP commands (rovix_device.h).
#include "rovix_device.h"

const rovix_cqp_misc_ops rovix_cqp_misc_ops_table = {};
const rovix_hmc_ops rovix_hmc_ops_table = {};
