// The virtual channel between a VF and its PF. A VF cannot program the host memory cache itself: it asks
// its PF for the channel version, its HMC function, HMC object ranges and its statistics, in messages
// the device record's owner carries (rovix_vchnl_if). The PF answers each; it handles one message per VF
// at a time and keeps a record per VF (rovix_vfdev) in the device's 32 slots.
//
// Messages are little-endian. A request: opcode (16 bits), opcode version 0, length (16 bits), two zero
// bytes, a 64-bit context the answer echoes, then the payload. An answer: the context, length, status
// (16 bits, signed), four zero bytes, then the payload. The context is a token the VF chose: the VF
// looks its waiting request up by it and ignores an answer that names none.
#pragma once
#include "rovix_hmc.h"
#include "rovix_type.h"

// Opcodes.
#define ROVIX_VCHNL_OP_GET_VER 0u
#define ROVIX_VCHNL_OP_GET_HMC_FCN 1u
#define ROVIX_VCHNL_OP_ADD_HMC_OBJ_RANGE 2u
#define ROVIX_VCHNL_OP_DEL_HMC_OBJ_RANGE 3u
#define ROVIX_VCHNL_OP_GET_PE_STATS 4u
#define ROVIX_VCHNL_CHNL_VER 0u

// Request layout.
#define ROVIX_VCHNL_MSG_OPCODE 0u
#define ROVIX_VCHNL_MSG_OPCODE_VER 2u
#define ROVIX_VCHNL_MSG_LEN 4u
#define ROVIX_VCHNL_MSG_CONTEXT 8u
#define ROVIX_VCHNL_MSG_HDR_SIZE 16u
#define ROVIX_VCHNL_MSG_OBJ_TYPE 16u // HMC object range: type (16 bits), first index and count (32 bits)
#define ROVIX_VCHNL_MSG_OBJ_START 20u
#define ROVIX_VCHNL_MSG_OBJ_COUNT 24u
#define ROVIX_VCHNL_MSG_BYTE_LEN 17u    // a request whose payload is one zero byte
#define ROVIX_VCHNL_MSG_OBJ_LEN 28u     // an HMC object range
#define ROVIX_VCHNL_PE_STATS_BYTES 280u // 35 64-bit totals
#define ROVIX_VCHNL_MSG_STATS_LEN (ROVIX_VCHNL_MSG_HDR_SIZE + ROVIX_VCHNL_PE_STATS_BYTES)
static_assert(ROVIX_VCHNL_MSG_STATS_LEN == ROVIX_VCHNL_MAX_MSG_SIZE);
static_assert(ROVIX_VCHNL_PE_STATS_BYTES == ROVIX_PESTAT_COUNTERS * 8u);

// Answer layout.
#define ROVIX_VCHNL_RESP_CONTEXT 0u
#define ROVIX_VCHNL_RESP_LEN 8u
#define ROVIX_VCHNL_RESP_STATUS 10u
#define ROVIX_VCHNL_RESP_HDR_SIZE 16u
#define ROVIX_VCHNL_RESP_VER_LEN 20u
#define ROVIX_VCHNL_RESP_HMC_FCN_LEN 18u
#define ROVIX_VCHNL_RESP_STATUS_LEN 17u
#define ROVIX_VCHNL_VER_BYTES 4u
#define ROVIX_VCHNL_HMC_FCN_BYTES 2u

// What the device record's owner supplies: the transport, and optionally how a VF waits for an answer,
// how the PF defers work, how the PF asks its control path for a VF's HMC function (it calls `done` with
// the completion), and how a VF reports to its PF the SD changes it cannot make in the engine itself (the
// SD update entries it would have sent: program an SD with its page, or clear it). Without the optional
// routines the OS hooks stand in: the wait returns at once, deferred work never runs, the HMC function
// cannot be asked for, and SD reports go nowhere.
typedef void (*rovix_vchnl_hmc_fcn_done_fn)(rovix_sc_dev* dev, rovix_vfdev* vf_dev, rovix_ccq_cqe_info* info);
struct rovix_vchnl_if {
    rovix_status_code (*vchnl_send)(rovix_sc_dev* dev, u32 vf_id, u8* msg, u16 len);
    rovix_status_code (*vchnl_wait)(rovix_sc_dev* dev);
    void (*vf_work_queue)(rovix_sc_dev* dev, rovix_virtchnl_work_info* work, u32 vf_index);
    rovix_status_code (*get_hmc_fcn)(rovix_sc_dev* dev, rovix_vfdev* vf_dev,
                                     rovix_vchnl_hmc_fcn_done_fn done);
    rovix_status_code (*vf_sd_update)(rovix_sc_dev* dev, rovix_update_sds_info* info);
};

// A VF's record of one request it waits an answer for.
struct rovix_vchnl_req {
    rovix_sc_dev* dev;
    u8* vchnl_msg; // the device's message buffer
    u8* parm;      // where the answer's payload goes
    u16 parm_len;  // the payload expected
    s16 ret_code;  // the answer's status, or the send's
    u64 token;     // the context the request carries
    u8 answered;   // an answer arrived
};

// ---- VF side: each returns the answer's status, or why there is none ----
// No channel: -10. A send failure: its status. No answer before the wait ended: -27. An answer of
// success without the payload asked for: -16.
rovix_status_code rovix_vchnl_vf_get_ver(rovix_sc_dev* dev, u32* vchnl_ver);
rovix_status_code rovix_vchnl_vf_get_hmc_fcn(rovix_sc_dev* dev, u16* hmc_fcn);
rovix_status_code rovix_vchnl_vf_add_hmc_objs(rovix_sc_dev* dev, u32 rsrc_type, u32 start_index,
                                              u32 rsrc_count);
rovix_status_code rovix_vchnl_vf_del_hmc_obj(rovix_sc_dev* dev, u32 rsrc_type, u32 start_index,
                                             u32 rsrc_count);
rovix_status_code rovix_vchnl_vf_get_pe_stats(rovix_sc_dev* dev, u8* stats);
// A VF's SD changes, reported to its PF: the owner's routine's result, or the OS hook's.
rovix_status_code rovix_vchnl_vf_sd_update(rovix_sc_dev* dev, rovix_update_sds_info* info);
// An answer from the PF: 0 always (an answer naming no waiting request is ignored).
rovix_status_code rovix_vchnl_recv_vf(rovix_sc_dev* dev, u32 vf_id, u8* msg, u16 len);

// The senders of the five requests: the send's status (also in the request).
rovix_status_code vchnl_vf_send_get_ver_req(rovix_sc_dev* dev, rovix_vchnl_req* req);
rovix_status_code vchnl_vf_send_get_hmc_fcn_req(rovix_sc_dev* dev, rovix_vchnl_req* req);
rovix_status_code vchnl_vf_send_add_hmc_objs_req(rovix_sc_dev* dev, rovix_vchnl_req* req, u32 rsrc_type,
                                                 u32 start_index, u32 rsrc_count);
rovix_status_code vchnl_vf_send_del_hmc_objs_req(rovix_sc_dev* dev, rovix_vchnl_req* req, u32 rsrc_type,
                                                 u32 start_index, u32 rsrc_count);
rovix_status_code vchnl_vf_send_get_pe_stats_req(rovix_sc_dev* dev, rovix_vchnl_req* req);

// ---- PF side ----
// A request from VF `vf_id`: 0 (answered, dropped or handed to deferred work); -5 for no device, no
// message, a message shorter than its header, or a VF that is not this PF's (its id not below the VF
// count the PF's CQP was made for); -48 without a channel.
rovix_status_code rovix_vchnl_recv_pf(rovix_sc_dev* dev, u32 vf_id, u8* msg, u16 len);
// The answers to `vchnl_msg` (the request).
void vchnl_pf_send_get_ver_resp(rovix_sc_dev* dev, u32 vf_id, const u8* vchnl_msg);
void vchnl_pf_send_get_hmc_fcn_resp(rovix_sc_dev* dev, u32 vf_id, const u8* vchnl_msg, u16 hmc_fcn);
void vchnl_pf_send_get_pe_stats_resp(rovix_sc_dev* dev, u32 vf_id, const u8* vchnl_msg, const u64* stats);
void vchnl_pf_send_error_resp(rovix_sc_dev* dev, u32 vf_id, const u8* vchnl_msg, s16 op_ret_code);
// The control path's answer to a VF's HMC-function question.
void vchnl_pf_get_hmc_fcn_done(rovix_sc_dev* dev, rovix_vfdev* vf_dev, rovix_ccq_cqe_info* info);
// The deferred HMC object work of a VF's add and delete requests.
void vchnl_pf_add_hmc_objs_work(rovix_vfdev* vf_dev);
void vchnl_pf_del_hmc_objs_work(rovix_vfdev* vf_dev);

// ---- the PF's CQP command for a VF's PBLE backing pages ----
struct rovix_manage_vf_pble_info {
    u32 sd_index;       // 12 bits
    u16 first_pd_index; // 9 bits
    u16 pd_count;       // 10 bits
    u8 invalidate;
    u64 page_list_pa;
};
#define ROVIX_CQP_OP_MANAGE_VF_PBLE_BP 0x10u
#define ROVIX_CQPSQ_MVPBP_PD_ENTRY_CNT_MASK 0x3FFull // q2 bits 0-9
#define ROVIX_CQPSQ_MVPBP_FIRST_PD_INX_SHIFT 16u     // q2 bits 16-24
#define ROVIX_CQPSQ_MVPBP_FIRST_PD_INX_MASK 0x1FFull
#define ROVIX_CQPSQ_MVPBP_SD_INX_SHIFT 32u // q2 bits 32-43
#define ROVIX_CQPSQ_MVPBP_SD_INX_MASK 0xFFFull
#define ROVIX_CQPSQ_MVPBP_INV_PD_ENT (1ull << 62)
#define ROVIX_CQPSQ_MVPBP_PD_PLPBA_MASK (~0x7ull) // q4: the page list, bits 0-2 clear
// 0; -10 without a CQP or info; -51 when the CQP ring is full.
rovix_status_code rovix_sc_manage_vf_pble_bp(rovix_sc_cqp* cqp, rovix_manage_vf_pble_info* info, u64 scratch,
                                             u8 post);
