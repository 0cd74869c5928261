// The control QP (CQP): a ring of 64-byte work requests the protocol engine reads, created and destroyed
// through registers, posted through its doorbell, and waited for either by watching its tail register or
// by reading the control completion queue (CCQ).
//
// A command builder takes the next WQE (rovix_sc_cqp_get_next_send_wqe), writes its parameter qwords,
// writes the header last with the ring's polarity in bit 63 (rovix_cqp_build_header), hands it to the
// dump hook and, when asked, posts it (rovix_sc_cqp_post_sq). Then it waits as the command needs:
// rovix_cqp_poll_registers (by tail, with the tail read before posting) or the CQP table's
// poll_for_cqp_op_done (by the CCQ, once the CCQ exists).
#pragma once
#include "rovix_type.h"

// The CQP opcodes the ring's own routines use.
#define ROVIX_CQP_OP_CREATE_CQ 0x03u
#define ROVIX_CQP_OP_MODIFY_CQ 0x04u
#define ROVIX_CQP_OP_DESTROY_CQ 0x05u
#define ROVIX_CQP_OP_UPDATE_PE_SDS 0x1Fu

// The poll budgets (rounds of 10 microseconds).
#define ROVIX_CQP_POLL_DELAY_US 10u
#define ROVIX_CQP_COMPL_WAIT_ROUNDS 100000u  // completions, SD updates, FPM query and commit
#define ROVIX_CQP_SHORT_WAIT_ROUNDS 1000u    // CCQ destroy, static HMC pages
#define ROVIX_CQP_LONG_WAIT_ROUNDS 1000000u  // the resource-profile command
#define ROVIX_CQP_CREATE_WAIT_ROUNDS 100000u // the status register after create and destroy

// ---- the CQP operation table's routines ----
// -16 for a ring size that is not a power of two from 4 to 2048.
rovix_status_code rovix_sc_cqp_init(rovix_sc_cqp* cqp, rovix_cqp_init_info* info);
// 0; the allocation's failure; -27 when the CQP does not come up (the two error codes returned). The SD
// buffer is allocated unless the record holds one (a create without a destroy before it).
rovix_status_code rovix_sc_cqp_create(rovix_sc_cqp* cqp, u16 flag, u16* maj_err, u16* min_err);
rovix_status_code rovix_sc_cqp_post_sq(rovix_sc_cqp* cqp);
// The next WQE, zeroed, with the scratch value kept for its completion; NULL when the ring is full.
u64* rovix_sc_cqp_get_next_send_wqe(rovix_sc_cqp* cqp, u64 scratch);
rovix_status_code rovix_sc_cqp_destroy(rovix_sc_cqp* cqp); // 0 or -27
// Waits on the device's CCQ for a completion of `opcode`: 0, -27, or -29 (an error completion). The
// completion is copied to `info` (when given) unless the wait timed out.
rovix_status_code rovix_sc_poll_for_cqp_op_done(rovix_sc_cqp* cqp, u8 opcode, rovix_ccq_cqe_info* info);

// ---- shared routines of the ring ----
// The tail register: tail = bits 0-10, error = bit 31; the result is the error bit.
u32 rovix_get_cqp_reg_info(rovix_sc_cqp* cqp, u32* value, u32* tail, u32* error);
// Waits until the hardware tail leaves `start_tail`: 0 (the ring's tail moved on), -29 (error bit), -27.
rovix_status_code rovix_cqp_poll_registers(rovix_sc_cqp* cqp, u32 start_tail, u32 count);
BOOLEAN rovix_cqp_ring_full(rovix_sc_cqp* cqp);
// The ring-size code of a work queue: log2(size) - 1 for the CQP (`cqp` set), log2(size) - 2 for a QP.
u32 rovix_get_encoded_wqe_size(u32 wqsize, BOOLEAN cqp);
// The header qword of a WQE: the command's bits, the opcode and the ring's current polarity.
u64 rovix_cqp_build_header(rovix_sc_cqp* cqp, u8 opcode, u64 bits);
// A whole command: takes the next WQE, writes the non-zero parameter qwords of `qwords` (8 entries; the
// header's slot is ignored), then the header, hands it to the dump hook and posts it when asked. -51 when
// the ring is full.
rovix_status_code rovix_cqp_issue(rovix_sc_cqp* cqp, u64 scratch, u8 opcode, const u64* qwords, u64 bits,
                                  const char* label, u8 post);
// The CQP register of this device's kind (PF or VF offset).
u32 rovix_cqp_register(const rovix_sc_dev* dev, u32 pf_offset, u32 vf_offset);

// ---- the CCQ routines of the ring (CCQ table slots 5 and 6) ----
// One CCQ entry: 0; -22 no valid entry; -10 the entry names no known CQP (it stays); -51 the CCQ ring full.
rovix_status_code rovix_sc_ccq_get_cqe_info(rovix_sc_cq* ccq, rovix_ccq_cqe_info* info);
void rovix_sc_ccq_arm(rovix_sc_cq* ccq);

// ---- SD updates through the CQP ----
// Builds UPDATE_PE_SDS (never posts): the first three entries in the WQE, the rest in the CQP's SD buffer.
rovix_status_code rovix_update_pe_sds(rovix_sc_cqp* cqp, rovix_update_sds_info* info, u64 scratch);
// The ways `process_cqp_sds` carries an update out: build, post and wait by tail; while the CCQ exists,
// build, post and wait for its completion on the CCQ instead of by tail (-10 without a CCQ); build and
// post without waiting.
rovix_status_code rovix_update_pe_sds_and_wait(rovix_sc_dev* dev, rovix_update_sds_info* info);
rovix_status_code rovix_update_pe_sds_skip(rovix_sc_dev* dev, rovix_update_sds_info* info);
rovix_status_code rovix_update_pe_sds_post(rovix_sc_dev* dev, rovix_update_sds_info* info, u64 scratch);

// The CQP table (slot order: init, create, post_sq, get_next_send_wqe, destroy, poll_for_cqp_op_done).
extern const rovix_cqp_ops rovix_cqp_ops_table;
