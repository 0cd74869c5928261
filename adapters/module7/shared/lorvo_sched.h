// The 100-gigabit shared code's transmit scheduler: the burst size every rate-limit profile carries.
#pragma once
#include "lorvo_type.h"

#define LORVO_SCHED_DFLT_BURST_SIZE 15360u // bytes
#define LORVO_SCHED_MAX_BURST_SIZE 0x1FFC00u

#define LORVO_AQC_OPC_GET_DFLT_TOPO 0x0400u
#define LORVO_DFLT_TOPO_BUF_LEN 4096u
#define LORVO_DFLT_TOPO_BRANCH_BYTES 224u
#define LORVO_DFLT_TOPO_BRANCH_HEADER 8u
#define LORVO_MAX_TOPO_BRANCHES 8u
#define LORVO_MAX_TOPO_BRANCH_ELEMS 9u
#define LORVO_SCHED_ELEM_BYTES 24u

// The port's default scheduler topology as the firmware reports it; `num_branches` as the firmware said.
lorvo_status lorvo_aq_get_default_topology(lorvo_hw* hw, u8 lport, void* buf, u16 buf_size, u8* num_branches,
                                           lorvo_aq_cmd_details* cd);

// Stores the code of a burst of `bytes` in lorvo_hw; -1 for 0 or more than the maximum.
lorvo_status lorvo_sched_set_burst_size(lorvo_hw* hw, u32 bytes);
