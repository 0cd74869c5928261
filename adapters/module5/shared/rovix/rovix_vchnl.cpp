// The virtual channel between a VF and its PF (rovix_vchnl.h).
#include "rovix_vchnl.h"

#include <cstring>

#include "module5/quillo_osdep.h"
#include "rovix_cqp.h"
#include "rovix_device.h"
#include "rovix_osdep.h"

namespace {

// Little-endian fields of a message.
void PutLe(u8* buf, u32 offset, u64 value, u32 bytes) {
    // The lowest byte goes first and bits above the field are dropped: value 0x1234 with bytes 2
    // stores 0x34, then 0x12. The caller must have room for offset + bytes.
    for (u32 i = 0; i < bytes; ++i) {
        buf[offset + i] = (u8)(value >> (8 * i));
    }
}
u64 GetLe(const u8* buf, u32 offset, u32 bytes) {
    u64 value = 0;
    for (u32 i = 0; i < bytes; ++i) {
        // The byte is widened to u64 before the shift because it would otherwise promote to int,
        // and the 8-byte context field needs shifts up to 56.
        value |= (u64)buf[offset + i] << (8 * i);
    }
    return value;
}

// Covers just what a send needs. The other callbacks of the interface are optional: each is tested
// where it is called and has a stub or an error status in its place.
BOOLEAN HasChannel(const rovix_sc_dev* dev) {
    return dev != NULL && dev->vchnl_if != NULL && dev->vchnl_if->vchnl_send != NULL;
}

// ---- VF side ----

// Takes a slot of the table of waiting requests and gives the request its token; FALSE when all are taken.
BOOLEAN Register(rovix_sc_dev* dev, rovix_vchnl_req* req) {
    for (rovix_vchnl_pending& slot : dev->vchnl_pending) {
        if (slot.token == 0) {
            // The counter moves on for each request, so a reused slot gets a new token and an
            // answer to its previous request does not match it.
            if (++dev->vchnl_next_token == 0) {
                dev->vchnl_next_token = 1; // 0 marks a free slot
            }
            slot.token = dev->vchnl_next_token;
            slot.req = req;
            // The token goes out in the message's context field and the PF copies it into its
            // answer, which is how rovix_vchnl_recv_vf finds this request again.
            req->token = slot.token;
            return TRUE;
        }
    }
    return FALSE;
}
// Matches by the request's address, not its token. The request lives on VfRequest's stack, so its
// slot must be cleared before that frame ends or Lookup would hand out a dead pointer.
void Unregister(rovix_sc_dev* dev, const rovix_vchnl_req* req) {
    for (rovix_vchnl_pending& slot : dev->vchnl_pending) {
        if (slot.token != 0 && slot.req == req) {
            slot = rovix_vchnl_pending{};
        }
    }
}
rovix_vchnl_req* Lookup(rovix_sc_dev* dev, u64 token) {
    // Free slots hold token 0, so an answer with a zero context would otherwise match one of them.
    if (token == 0) {
        return NULL;
    }
    for (rovix_vchnl_pending& slot : dev->vchnl_pending) {
        if (slot.token == token) {
            return slot.req;
        }
    }
    return NULL;
}

// Writes the request's header and payload into its message buffer and sends it to the PF (VF id 0).
rovix_status_code SendRequest(rovix_sc_dev* dev, rovix_vchnl_req* req, const char* name, u16 opcode,
                              const u8* payload, u16 payload_len) {
    u8* msg = req->vchnl_msg;
    // The length covers header and payload, and the same number goes into the message's length
    // field and to the transport.
    const u16 len = (u16)(ROVIX_VCHNL_MSG_HDR_SIZE + payload_len);
    std::memset(msg, 0, len);
    PutLe(msg, ROVIX_VCHNL_MSG_OPCODE, opcode, 2);
    PutLe(msg, ROVIX_VCHNL_MSG_OPCODE_VER, 0, 2);
    PutLe(msg, ROVIX_VCHNL_MSG_LEN, len, 2);
    // The token must be assigned before this point, so Register has to run before any sender.
    PutLe(msg, ROVIX_VCHNL_MSG_CONTEXT, req->token, 8);
    if (payload != NULL) {
        std::memcpy(msg + ROVIX_VCHNL_MSG_HDR_SIZE, payload, payload_len);
    }
    const rovix_status_code sent = dev->vchnl_if->vchnl_send(dev, 0, msg, len);
    // A transport that delivers at once may have brought the answer already: its status stands.
    if (!req->answered) {
        // Without an answer the request keeps the transport's status. VfRequest reads ret_code
        // only when answered is set, so this value is not mistaken for the PF's verdict.
        req->ret_code = (s16)sent;
    }
    if (sent != ROVIX_SUCCESS) {
        rovix_debug_print(dev, ROVIX_DEBUG_CQP, "%s: virtual channel send failed, status %d\n", name,
                          (int)sent);
    }
    return sent;
}

// The payload of an HMC object range request.
void ObjectRange(u8* payload, u32 rsrc_type, u32 start_index, u32 rsrc_count) {
    // The field constants count from the start of the whole message, while this buffer begins
    // after the header, so the header size is taken off each offset.
    constexpr u32 kAt = ROVIX_VCHNL_MSG_HDR_SIZE;
    PutLe(payload, ROVIX_VCHNL_MSG_OBJ_TYPE - kAt, rsrc_type, 2);
    PutLe(payload, ROVIX_VCHNL_MSG_OBJ_START - kAt, start_index, 4);
    PutLe(payload, ROVIX_VCHNL_MSG_OBJ_COUNT - kAt, rsrc_count, 4);
}

using Sender = rovix_status_code (*)(rovix_sc_dev* dev, rovix_vchnl_req* req, u32, u32, u32);

// One request: registered under its token, sent, waited for. The request is taken out of the table
// before returning, so that a late answer finds nothing. An answer that never came is no success.
rovix_status_code VfRequest(rovix_sc_dev* dev, const char* name, Sender send, u8* result, u16 expected,
                            u32 a = 0, u32 b = 0, u32 c = 0) {
    if (!HasChannel(dev)) {
        return ROVIX_ERR_BAD_PTR;
    }
    // Zero-filled, so answered starts at 0 and only rovix_vchnl_recv_vf sets it.
    rovix_vchnl_req req{};
    req.dev = dev;
    // The message buffer belongs to the device and not to the request, so each new request is
    // built over the one before it.
    req.vchnl_msg = dev->vchnl_msg;
    req.parm = result;
    // The payload size the answer must have exactly. It is 0 for requests whose answer is a bare
    // status, and result may then be NULL.
    req.parm_len = expected;
    // Must come before the send: a transport that delivers at once calls rovix_vchnl_recv_vf from
    // inside it, and the token has to be in the table by then.
    if (!Register(dev, &req)) {
        return ROVIX_ERR_NO_MEMORY;
    }
    rovix_status_code ret = send(dev, &req, a, b, c);
    if (ret != ROVIX_SUCCESS) {
        rovix_debug_print(dev, ROVIX_DEBUG_CQP, "%s Send message failed 0x%0x\n", name, (unsigned)ret);
        // The failure path clears the slot too, since the request goes out of scope on return.
        Unregister(dev, &req);
        return ret;
    }
    // The wait is given the device and not the request, so its success does not show that this
    // request was answered. The answered flag decides that below.
    ret = dev->vchnl_if->vchnl_wait != NULL ? dev->vchnl_if->vchnl_wait(dev) : rovix_vchnl_wait_stub(dev);
    Unregister(dev, &req);
    if (ret != ROVIX_SUCCESS) {
        return ret;
    }
    // ret_code is the PF's status, or ROVIX_ERR_INVALID_SIZE when a success came without the
    // expected payload.
    return req.answered ? (rovix_status_code)req.ret_code : ROVIX_ERR_TIMEOUT;
}

// Adapters of the five senders to one shape.
rovix_status_code SendGetVer(rovix_sc_dev* dev, rovix_vchnl_req* req, u32, u32, u32) {
    // The version, function and statistics senders take no range and need an adapter to drop the
    // three numbers. The two object range senders already have the Sender shape and are passed as
    // they are.
    return vchnl_vf_send_get_ver_req(dev, req);
}
rovix_status_code SendGetHmcFcn(rovix_sc_dev* dev, rovix_vchnl_req* req, u32, u32, u32) {
    return vchnl_vf_send_get_hmc_fcn_req(dev, req);
}
rovix_status_code SendGetPeStats(rovix_sc_dev* dev, rovix_vchnl_req* req, u32, u32, u32) {
    return vchnl_vf_send_get_pe_stats_req(dev, req);
}

// ---- PF side ----

rovix_status_code Send(rovix_sc_dev* dev, u32 vf_id, u8* msg, u16 len) {
    // The PF's answer routines discard this status: an answer that cannot be sent is not retried,
    // and the VF's wait ends without it.
    return HasChannel(dev) ? dev->vchnl_if->vchnl_send(dev, vf_id, msg, len) : ROVIX_ERR_ENTRY_IN_USE;
}

// An answer's header; `buf` holds at least the header and `len` bytes are sent.
void AnswerHeader(u8* buf, const u8* request, u16 len, s16 status) {
    std::memset(buf, 0, len);
    // The context is copied byte for byte and not interpreted, as it means something only to the
    // VF that chose it.
    std::memcpy(buf + ROVIX_VCHNL_RESP_CONTEXT, request + ROVIX_VCHNL_MSG_CONTEXT, 8);
    PutLe(buf, ROVIX_VCHNL_RESP_LEN, len, 2);
    // Negative codes travel as 16-bit two's complement: -5 is stored as 0xFB, 0xFF, and the VF
    // gets -5 back through its s16 cast.
    PutLe(buf, ROVIX_VCHNL_RESP_STATUS, (u16)status, 2);
}

// The VFs this PF serves: those its CQP was made for.
BOOLEAN BoundVf(const rovix_sc_dev* dev, u32 vf_id) {
    // Valid ids run from 0 to vf_count - 1. With no CQP, no VF is bound and every id is refused.
    return dev->cqp != NULL && vf_id < dev->cqp->vf_count;
}

// msg_count marks a message in progress, and rovix_vchnl_recv_pf drops a VF's further messages
// while it is not 0. Whoever finishes a message must therefore call this once, or the VF is not
// heard again. The test keeps the count from wrapping below 0.
void EndMessage(rovix_vfdev* vf) {
    if (vf->msg_count > 0) {
        vf->msg_count--;
    }
}

// Gives the VF record back and empties its slot.
void FreeVfDev(rovix_sc_dev* dev, rovix_vfdev* vf) {
    // The slot is emptied only if it still points at this record, so a record that has since taken
    // the slot is left alone.
    if (vf->pmf_index < ROVIX_MAX_VF_PER_PF && dev->vf_dev[vf->pmf_index] == vf) {
        dev->vf_dev[vf->pmf_index] = NULL;
    }
    // The descriptor of the allocation is stored inside the allocation itself, so it is copied out
    // before the memory it lies in is freed.
    rovix_virt_mem mem = vf->mem;
    (void)rovix_free_virt_mem(dev->hw, &mem);
}

// The VF's HMC question failed: the VF hears why and its record goes.
void FailHmcFcn(rovix_sc_dev* dev, rovix_vfdev* vf, rovix_status_code status) {
    // The VF id and the request header are copied first because both lie in the record that
    // FreeVfDev releases. The slot is already free when the answer goes out, so the VF can ask
    // again at once. Callers must not touch vf afterwards.
    const u32 vf_id = vf->vf_id;
    u8 request[ROVIX_VCHNL_MSG_HDR_SIZE];
    std::memcpy(request, vf->vf_msg_buffer, sizeof(request));
    FreeVfDev(dev, vf);
    vchnl_pf_send_error_resp(dev, vf_id, request, (s16)status);
}

// A new VF record in slot `slot`; NULL when there is no memory.
rovix_vfdev* NewVfDev(rovix_sc_dev* dev, u32 vf_id, u32 slot) {
    rovix_virt_mem mem{};
    if (rovix_allocate_virt_mem(dev->hw, &mem, sizeof(rovix_vfdev)) != ROVIX_SUCCESS) {
        return NULL;
    }
    rovix_vfdev* vf = static_cast<rovix_vfdev*>(mem.va); // zero-filled
    // Kept in the record so that FreeVfDev can later free the block from the record alone.
    vf->mem = mem;
    vf->dev = dev;
    // The record starts with its first message in progress: the request for the HMC function that
    // caused it. vchnl_pf_get_hmc_fcn_done or FailHmcFcn ends it.
    vf->msg_count = 1;
    vf->vf_id = vf_id;
    vf->pmf_index = (u16)slot;
    vf->hmc_initialized = 0;
    // The HMC description points at the record's own object array, so counts changed through
    // vf->hmc_obj are the ones the HMC routines see through hmc_info. The record must not be moved
    // or copied for this reason.
    vf->hmc_info.hmc_obj = vf->hmc_obj;
    rovix_debug_print(dev, ROVIX_DEBUG_CQP, "vf_dev %p, hmc_info %p, hmc_obj %p\n", (void*)vf,
                      (void*)&vf->hmc_info, (void*)vf->hmc_info.hmc_obj);
    // The record goes into the table last, once its fields are filled, since lookups by VF id and
    // by function walk that table.
    dev->vf_dev[slot] = vf;
    return vf;
}

// The object range of the VF's last request, checked against what the VF was given.
struct Range {
    u32 type, start, count;
};
// Reads the copy saved in the record, not the transport's buffer, because the work that calls this
// may run after rovix_vchnl_recv_pf has returned.
Range RangeOf(const rovix_vfdev* vf) {
    return Range{(u32)GetLe(vf->vf_msg_buffer, ROVIX_VCHNL_MSG_OBJ_TYPE, 2),
                 (u32)GetLe(vf->vf_msg_buffer, ROVIX_VCHNL_MSG_OBJ_START, 4),
                 (u32)GetLe(vf->vf_msg_buffer, ROVIX_VCHNL_MSG_OBJ_COUNT, 4)};
}
rovix_status_code CheckAllotment(const rovix_vfdev* vf, const Range& r) {
    // Checked first because the type is the index into hmc_obj, and it comes from the VF.
    if (r.type >= ROVIX_HMC_OBJ_TYPES) {
        return ROVIX_ERR_PARAM;
    }
    const u32 max = vf->hmc_obj[r.type].max_cnt;
    if (r.start >= max) {
        return ROVIX_ERR_INVALID_HMC_OBJ_INDEX;
    }
    // Written as a subtraction because start + count could wrap in 32 bits, while max - start
    // cannot after the test above. With max 100 and start 90, a count of 10 passes and 11 is
    // refused. A count of 0 passes.
    if (r.count > max - r.start) {
        return ROVIX_ERR_INVALID_HMC_OBJ_COUNT;
    }
    return ROVIX_SUCCESS;
}

// The work item is part of the VF record, so a VF can have one pending at a time. The caller holds
// the VF's msg_count above 0, which keeps a second message from reusing the item or the saved
// request until the work has run.
void Defer(rovix_sc_dev* dev, rovix_vfdev* vf, void (*work)(rovix_vfdev*)) {
    vf->work.callback = work;
    vf->work.worker_vf_dev = vf;
    if (dev->vchnl_if->vf_work_queue != NULL) {
        dev->vchnl_if->vf_work_queue(dev, &vf->work, vf->pmf_index);
    } else {
        rovix_vf_work_queue_stub(dev, &vf->work, vf->pmf_index);
    }
}

} // namespace

// ---- VF side ----

rovix_status_code vchnl_vf_send_get_ver_req(rovix_sc_dev* dev, rovix_vchnl_req* req) {
    const u8 payload[1] = {0};
    return SendRequest(dev, req, "vchnl_vf_send_get_ver_req", ROVIX_VCHNL_OP_GET_VER, payload,
                       sizeof(payload));
}

rovix_status_code vchnl_vf_send_get_hmc_fcn_req(rovix_sc_dev* dev, rovix_vchnl_req* req) {
    const u8 payload[1] = {0};
    return SendRequest(dev, req, "vchnl_vf_send_get_hmc_fcn_req", ROVIX_VCHNL_OP_GET_HMC_FCN, payload,
                       sizeof(payload));
}

rovix_status_code vchnl_vf_send_add_hmc_objs_req(rovix_sc_dev* dev, rovix_vchnl_req* req, u32 rsrc_type,
                                                 u32 start_index, u32 rsrc_count) {
    // Room for the range fields alone; SendRequest puts the header in front.
    u8 payload[ROVIX_VCHNL_MSG_OBJ_LEN - ROVIX_VCHNL_MSG_HDR_SIZE] = {};
    ObjectRange(payload, rsrc_type, start_index, rsrc_count);
    return SendRequest(dev, req, "vchnl_vf_send_add_hmc_objs_req", ROVIX_VCHNL_OP_ADD_HMC_OBJ_RANGE, payload,
                       sizeof(payload));
}

rovix_status_code vchnl_vf_send_del_hmc_objs_req(rovix_sc_dev* dev, rovix_vchnl_req* req, u32 rsrc_type,
                                                 u32 start_index, u32 rsrc_count) {
    u8 payload[ROVIX_VCHNL_MSG_OBJ_LEN - ROVIX_VCHNL_MSG_HDR_SIZE] = {};
    ObjectRange(payload, rsrc_type, start_index, rsrc_count);
    return SendRequest(dev, req, "vchnl_vf_send_del_hmc_objs_req", ROVIX_VCHNL_OP_DEL_HMC_OBJ_RANGE, payload,
                       sizeof(payload));
}

rovix_status_code vchnl_vf_send_get_pe_stats_req(rovix_sc_dev* dev, rovix_vchnl_req* req) {
    // The request carries a zeroed block as large as the statistics themselves, since the PF
    // refuses a message shorter than ROVIX_VCHNL_MSG_STATS_LEN.
    const u8 payload[ROVIX_VCHNL_PE_STATS_BYTES] = {};
    return SendRequest(dev, req, "vchnl_vf_send_get_pe_stats_req", ROVIX_VCHNL_OP_GET_PE_STATS, payload,
                       sizeof(payload));
}

rovix_status_code rovix_vchnl_vf_get_ver(rovix_sc_dev* dev, u32* vchnl_ver) {
    u8 answer[ROVIX_VCHNL_VER_BYTES] = {};
    const rovix_status_code ret =
        VfRequest(dev, "rovix_vchnl_vf_get_ver", SendGetVer, answer, ROVIX_VCHNL_VER_BYTES);
    // Written on failure too, as 0 when no payload arrived, so callers must go by the returned
    // status and not by the value.
    if (vchnl_ver != NULL) {
        *vchnl_ver = (u32)GetLe(answer, 0, ROVIX_VCHNL_VER_BYTES);
    }
    return ret;
}

rovix_status_code rovix_vchnl_vf_get_hmc_fcn(rovix_sc_dev* dev, u16* hmc_fcn) {
    u8 answer[ROVIX_VCHNL_HMC_FCN_BYTES] = {};
    const rovix_status_code ret =
        VfRequest(dev, "rovix_vchnl_vf_get_hmc_fcn", SendGetHmcFcn, answer, ROVIX_VCHNL_HMC_FCN_BYTES);
    // As with the version, the output is set whatever the status, and 0 here does not by itself
    // mean that function 0 was given.
    if (hmc_fcn != NULL) {
        *hmc_fcn = (u16)GetLe(answer, 0, ROVIX_VCHNL_HMC_FCN_BYTES);
    }
    return ret;
}

rovix_status_code rovix_vchnl_vf_add_hmc_objs(rovix_sc_dev* dev, u32 rsrc_type, u32 start_index,
                                              u32 rsrc_count) {
    // The PF answers a range request with a bare header, so no result buffer and no payload length
    // are given and the status is the whole answer.
    return VfRequest(dev, "rovix_vchnl_vf_add_hmc_objs", vchnl_vf_send_add_hmc_objs_req, NULL, 0, rsrc_type,
                     start_index, rsrc_count);
}

rovix_status_code rovix_vchnl_vf_del_hmc_obj(rovix_sc_dev* dev, u32 rsrc_type, u32 start_index,
                                             u32 rsrc_count) {
    return VfRequest(dev, "rovix_vchnl_vf_del_hmc_obj", vchnl_vf_send_del_hmc_objs_req, NULL, 0, rsrc_type,
                     start_index, rsrc_count);
}

rovix_status_code rovix_vchnl_vf_get_pe_stats(rovix_sc_dev* dev, u8* stats) {
    // The caller's buffer must hold ROVIX_VCHNL_PE_STATS_BYTES. The counters arrive in it as the
    // message carries them, as little-endian 64-bit values, and it is left untouched when no full
    // answer comes.
    return VfRequest(dev, "rovix_vchnl_vf_get_pe_stats", SendGetPeStats, stats, ROVIX_VCHNL_PE_STATS_BYTES);
}

rovix_status_code rovix_vchnl_vf_sd_update(rovix_sc_dev* dev, rovix_update_sds_info* info) {
    // This goes around the request table: no token is taken and no answer is awaited here. The
    // interface's own callback does the update, or the stub when there is none.
    if (dev != NULL && dev->vchnl_if != NULL && dev->vchnl_if->vf_sd_update != NULL) {
        return dev->vchnl_if->vf_sd_update(dev, info);
    }
    return rovix_vf_sd_update_stub(dev, info);
}

rovix_status_code rovix_vchnl_recv_vf(rovix_sc_dev* dev, u32 vf_id, u8* msg, u16 len) {
    static const char kName[] = "rovix_vchnl_recv_vf";
    (void)vf_id;
    // A message too short for a header is dropped without an error. The request it may have been
    // meant for stays unanswered, and VfRequest then reports a timeout.
    if (dev == NULL || msg == NULL || len < ROVIX_VCHNL_RESP_HDR_SIZE) {
        return ROVIX_SUCCESS;
    }
    const u64 token = GetLe(msg, ROVIX_VCHNL_RESP_CONTEXT, 8);
    rovix_vchnl_req* req = Lookup(dev, token);
    if (req == NULL) {
        rovix_debug_print(dev, ROVIX_DEBUG_CQP, "%s: no request waits for context 0x%llx, answer ignored\n",
                          kName, (unsigned long long)token);
        return ROVIX_SUCCESS;
    }
    req->ret_code = (s16)GetLe(msg, ROVIX_VCHNL_RESP_STATUS, 2);
    // From here SendRequest leaves the status alone and VfRequest takes ret_code as the result.
    req->answered = 1;
    // Only an exact length is accepted, which also bounds the copy: the payload is then just
    // parm_len bytes, the size of the waiting caller's buffer.
    if (len == req->parm_len + ROVIX_VCHNL_RESP_HDR_SIZE) {
        if (req->parm != NULL && req->parm_len != 0) {
            std::memcpy(req->parm, msg + ROVIX_VCHNL_RESP_HDR_SIZE, req->parm_len);
        }
        rovix_debug_print(dev, ROVIX_DEBUG_CQP, "%s: Got response, data size %u\n", kName,
                          (unsigned)req->parm_len);
    } else {
        // Failures from the PF also end up here when a payload was expected, since an error answer
        // is a bare header. Their status is kept, and only a success is turned into an error
        // below.
        rovix_debug_print(dev, ROVIX_DEBUG_CQP, "%s: error length on response, Got %u, expected %u\n", kName,
                          (unsigned)len, (unsigned)(req->parm_len + ROVIX_VCHNL_RESP_HDR_SIZE));
        // A success that does not carry the payload asked for is none: the caller would take the result
        // buffer's old bytes for the answer.
        if (req->ret_code == ROVIX_SUCCESS && req->parm_len != 0) {
            req->ret_code = ROVIX_ERR_INVALID_SIZE;
        }
    }
    return ROVIX_SUCCESS;
}

// ---- PF side ----

void vchnl_pf_send_get_ver_resp(rovix_sc_dev* dev, u32 vf_id, const u8* vchnl_msg) {
    // The answer is built on the stack, here and in the other answer routines, so the transport
    // must have finished with the bytes or copied them when its send returns.
    u8 buf[ROVIX_VCHNL_RESP_VER_LEN];
    AnswerHeader(buf, vchnl_msg, sizeof(buf), ROVIX_SUCCESS);
    PutLe(buf, ROVIX_VCHNL_RESP_HDR_SIZE, ROVIX_VCHNL_CHNL_VER, ROVIX_VCHNL_VER_BYTES);
    (void)Send(dev, vf_id, buf, sizeof(buf));
}

void vchnl_pf_send_get_hmc_fcn_resp(rovix_sc_dev* dev, u32 vf_id, const u8* vchnl_msg, u16 hmc_fcn) {
    u8 buf[ROVIX_VCHNL_RESP_HMC_FCN_LEN];
    AnswerHeader(buf, vchnl_msg, sizeof(buf), ROVIX_SUCCESS);
    PutLe(buf, ROVIX_VCHNL_RESP_HDR_SIZE, hmc_fcn, ROVIX_VCHNL_HMC_FCN_BYTES);
    (void)Send(dev, vf_id, buf, sizeof(buf));
}

void vchnl_pf_send_get_pe_stats_resp(rovix_sc_dev* dev, u32 vf_id, const u8* vchnl_msg, const u64* stats) {
    u8 buf[ROVIX_VCHNL_MSG_STATS_LEN];
    AnswerHeader(buf, vchnl_msg, sizeof(buf), ROVIX_SUCCESS);
    for (u32 i = 0; i < ROVIX_PESTAT_COUNTERS; ++i) {
        // Each counter takes 8 bytes, so counter 3 starts 24 bytes after the header.
        PutLe(buf, ROVIX_VCHNL_RESP_HDR_SIZE + 8 * i, stats[i], 8);
    }
    (void)Send(dev, vf_id, buf, sizeof(buf));
}

void vchnl_pf_send_error_resp(rovix_sc_dev* dev, u32 vf_id, const u8* vchnl_msg, s16 op_ret_code) {
    // A bare status answer. Despite the name it also reports success: the add and delete work send
    // their result through it, ROVIX_SUCCESS included.
    u8 buf[ROVIX_VCHNL_RESP_STATUS_LEN];
    AnswerHeader(buf, vchnl_msg, sizeof(buf), op_ret_code);
    (void)Send(dev, vf_id, buf, sizeof(buf));
}

void vchnl_pf_get_hmc_fcn_done(rovix_sc_dev* dev, rovix_vfdev* vf_dev, rovix_ccq_cqe_info* info) {
    if (dev == NULL || vf_dev == NULL || info == NULL) {
        return;
    }
    if (info->error) {
        rovix_debug_print(dev, ROVIX_DEBUG_CQP,
                          "CQP Completion Error on Get HMC Function.  Maj = 0x%04x, Minor = 0x%04x\n",
                          (unsigned)info->maj_err_code, (unsigned)info->min_err_code);
        FailHmcFcn(dev, vf_dev, ROVIX_ERR_CQP_COMPL_ERROR);
        // FailHmcFcn has freed vf_dev, so nothing may follow it on this path or on the two failure
        // paths below.
        return;
    }
    rovix_debug_print(dev, ROVIX_DEBUG_CQP, "CQP Completion Operation Return information = 0x%08x\n",
                      (unsigned)info->op_ret_val);
    // The engine's answer is checked like any outside input: a VF's function lies in the VF range.
    const u16 hmc_fcn = (u16)(info->op_ret_val & 0xFFFFu);
    // The lower bound belongs to the range and the limit does not. Only the low 16 bits of the
    // return value are looked at: 0x00010012 gives function 0x12.
    if (hmc_fcn < ROVIX_FIRST_VF_FPM_ID || hmc_fcn >= ROVIX_VF_FPM_ID_LIMIT) {
        rovix_debug_print(dev, ROVIX_DEBUG_CQP, "VF%u HMC function 0x%x is not a VF's.\n",
                          (unsigned)vf_dev->vf_id, (unsigned)hmc_fcn);
        FailHmcFcn(dev, vf_dev, ROVIX_ERR_INVALID_HMC_FN_ID);
        return;
    }
    // Nor may it be another VF's: the VF records are found by their function, and a second holder's
    // requests would work on the first one's objects.
    const rovix_vfdev* holder = rovix_find_vf_dev(dev, (u8)hmc_fcn);
    // Finding this VF's own record is no conflict.
    if (holder != NULL && holder != vf_dev) {
        rovix_debug_print(dev, ROVIX_DEBUG_CQP, "VF%u HMC function 0x%x is already VF%u's.\n",
                          (unsigned)vf_dev->vf_id, (unsigned)hmc_fcn, (unsigned)holder->vf_id);
        FailHmcFcn(dev, vf_dev, ROVIX_ERR_INVALID_HMC_FN_ID);
        return;
    }
    // Set only after both checks, because rovix_find_vf_dev and every later HMC request of this VF
    // rely on it.
    vf_dev->fpm_id = (u8)hmc_fcn;
    // The counters' registers follow from the function, known only now.
    if (vf_dev->pestat.ops.pestat_init != NULL) {
        // The operation may be missing, because rovix_vchnl_recv_pf goes on with the record even
        // when rovix_device_init_pestat fails.
        vf_dev->pestat.ops.pestat_init(&vf_dev->pestat, vf_dev->fpm_id, dev->hw, 0);
    }
    // The request was saved in the record before the question was asked, and its context is needed
    // here to address the answer.
    vchnl_pf_send_get_hmc_fcn_resp(dev, vf_dev->vf_id, vf_dev->vf_msg_buffer, hmc_fcn);
    EndMessage(vf_dev);
}

void vchnl_pf_add_hmc_objs_work(rovix_vfdev* vf_dev) {
    if (vf_dev == NULL || vf_dev->dev == NULL) {
        return;
    }
    rovix_sc_dev* dev = vf_dev->dev;
    rovix_status_code ret = ROVIX_SUCCESS;
    // The VF's HMC is set up on its first add request. If that fails the flag stays clear, so the
    // next add tries again.
    if (!vf_dev->hmc_initialized) {
        ret = rovix_pf_init_vfhmc(dev, vf_dev->fpm_id, NULL);
        if (ret == ROVIX_SUCCESS) {
            vf_dev->hmc_initialized = 1;
            // The HMC is laid out for the whole allotment; no object of it is given yet.
            for (u32 type = 0; type < ROVIX_HMC_OBJ_TYPES; ++type) {
                // Only cnt is cleared. max_cnt stays as the allotment that CheckAllotment measures
                // ranges against.
                vf_dev->hmc_obj[type].cnt = 0;
            }
        }
    }
    if (ret == ROVIX_SUCCESS) {
        const Range r = RangeOf(vf_dev);
        ret = CheckAllotment(vf_dev, r);
        if (ret == ROVIX_SUCCESS) {
            rovix_debug_print(dev, ROVIX_DEBUG_CQP,
                              "ROVIX_VCHNL_OP_ADD_HMC_OBJ_RANGE.  Add %u type %u objects\n",
                              (unsigned)r.count, (unsigned)r.type);
            rovix_hmc_create_obj_info info{};
            info.hmc_info = &vf_dev->hmc_info;
            info.rsrc_type = r.type;
            info.start_idx = r.start;
            info.count = r.count;
            // PBLEs are backed through page descriptors, all other object types by direct
            // segments.
            info.entry_type = r.type == ROVIX_HMC_OBJ_PBLE ? ROVIX_SD_TYPE_PAGED : ROVIX_SD_TYPE_DIRECT;
            info.is_pf = 0;
            // The VF's count of the type is where the objects it was given end. An area it grows range by
            // range (its PBLEs, chunk by chunk) is counted up to the new range's end before the create
            // checks the range against it; the allotment was checked above. A range below the end keeps
            // the count: the objects above it stay counted, so that their delete still reaches them and
            // gives their segments back.
            u32& cnt = vf_dev->hmc_obj[r.type].cnt;
            const u32 before = cnt;
            // Cannot wrap, as CheckAllotment has limited the end to max_cnt. Starting from 0, a
            // range of 512 at 0 makes cnt 512 and one of 512 at 512 makes it 1024; a later range
            // of 100 at 0 ends at 100 and leaves 1024.
            const u32 end = r.start + r.count;
            if (end > cnt) {
                cnt = end;
            }
            ret = rovix_sc_create_hmc_obj(dev, &info);
            if (ret != ROVIX_SUCCESS) {
                // A failed create takes back the growth, so cnt does not cover objects that were
                // not made. In the example above, a failure of the second range returns it to 512.
                cnt = before;
            }
        }
    }
    vchnl_pf_send_error_resp(dev, vf_dev->vf_id, vf_dev->vf_msg_buffer, (s16)ret);
    // Ended only after the answer: once the count is 0, the VF's next message may overwrite
    // vf_msg_buffer, which the answer still reads.
    EndMessage(vf_dev);
}

void vchnl_pf_del_hmc_objs_work(rovix_vfdev* vf_dev) {
    if (vf_dev == NULL || vf_dev->dev == NULL) {
        return;
    }
    rovix_sc_dev* dev = vf_dev->dev;
    rovix_status_code ret = ROVIX_SUCCESS;
    // With no HMC set up, no object was created through the add path, so there is nothing to
    // delete and the VF is told success.
    if (vf_dev->hmc_initialized) {
        const Range r = RangeOf(vf_dev);
        ret = CheckAllotment(vf_dev, r);
        if (ret == ROVIX_SUCCESS) {
            rovix_debug_print(dev, ROVIX_DEBUG_CQP,
                              "ROVIX_VCHNL_OP_DEL_HMC_OBJ_RANGE.  Delete %u type %u objects\n",
                              (unsigned)r.count, (unsigned)r.type);
            rovix_hmc_del_obj_info info{};
            info.hmc_info = &vf_dev->hmc_info;
            info.rsrc_type = r.type;
            info.start_idx = r.start;
            info.count = r.count;
            info.is_pf = 0;
            ret = rovix_sc_del_hmc_obj(dev, &info, 0);
        }
    }
    vchnl_pf_send_error_resp(dev, vf_dev->vf_id, vf_dev->vf_msg_buffer, (s16)ret);
    EndMessage(vf_dev);
}

// Takes one message from a VF. An error is returned only when the message is refused before its
// opcode is looked at. After that the result is ROVIX_SUCCESS, even where the VF is sent an error
// or its message is dropped, so the status does not tell the transport how the request went.
rovix_status_code rovix_vchnl_recv_pf(rovix_sc_dev* dev, u32 vf_id, u8* msg, u16 len) {
    static const char kName[] = "rovix_vchnl_recv_pf";
    if (dev == NULL || msg == NULL || len == 0) {
        return ROVIX_ERR_PARAM;
    }
    if (!HasChannel(dev)) {
        return ROVIX_ERR_ENTRY_IN_USE;
    }
    // The peer's message is checked before anything in it is used: a whole header, and a VF of ours.
    if (len < ROVIX_VCHNL_MSG_HDR_SIZE) {
        return ROVIX_ERR_PARAM;
    }
    if (!BoundVf(dev, vf_id)) {
        rovix_debug_print(dev, ROVIX_DEBUG_CQP, "VF%u is not a VF of this function: message dropped.\n",
                          (unsigned)vf_id);
        return ROVIX_ERR_PARAM;
    }
    const u16 opcode = (u16)GetLe(msg, ROVIX_VCHNL_MSG_OPCODE, 2);
    // Answered before the VF's record is looked up, so a VF can ask for the version before it has
    // a record and while another of its messages is in progress.
    if (opcode == ROVIX_VCHNL_OP_GET_VER) {
        vchnl_pf_send_get_ver_resp(dev, vf_id, msg);
        return ROVIX_SUCCESS;
    }

    rovix_vfdev* vf = NULL;
    u32 free_slot = ROVIX_MAX_VF_PER_PF;
    // One pass finds both the VF's record and the first empty slot. free_slot keeps the value
    // ROVIX_MAX_VF_PER_PF when the table is full.
    for (u32 i = 0; i < ROVIX_MAX_VF_PER_PF; ++i) {
        if (dev->vf_dev[i] == NULL) {
            if (free_slot == ROVIX_MAX_VF_PER_PF) {
                free_slot = i;
            }
        } else if (vf == NULL && dev->vf_dev[i]->vf_id == vf_id) {
            vf = dev->vf_dev[i];
        }
    }
    if (vf != NULL) {
        if (vf->msg_count != 0) {
            rovix_debug_print(dev, ROVIX_DEBUG_CQP, "VF%u already has a channel message in progress.\n",
                              (unsigned)vf_id);
            // The second message gets no answer, and the saved request of the first stays intact
            // for its deferred work or completion.
            return ROVIX_SUCCESS;
        }
        // From here each path through the switch must end the message itself or hand it to work
        // that does.
        vf->msg_count++;
    }
    // Bounds the copy to the record's buffer. A longer message is cut and not refused.
    const u16 copied = len < ROVIX_VCHNL_MAX_MSG_SIZE ? len : (u16)ROVIX_VCHNL_MAX_MSG_SIZE;

    switch (opcode) {
    case ROVIX_VCHNL_OP_GET_HMC_FCN:
        if (vf != NULL) {
            // A VF that asks again gets the function it already has, with no new question to the
            // engine. Its msg_count was 0, so the first question is finished and fpm_id is set.
            vchnl_pf_send_get_hmc_fcn_resp(dev, vf_id, msg, vf->fpm_id);
            EndMessage(vf);
        } else if (free_slot == ROVIX_MAX_VF_PER_PF) {
            vchnl_pf_send_error_resp(dev, vf_id, msg, ROVIX_ERR_NO_MEMORY);
        } else {
            vf = NewVfDev(dev, vf_id, free_slot);
            if (vf == NULL) {
                rovix_debug_print(dev, ROVIX_DEBUG_CQP, "VF%u Unable to allocate a VF device structure.\n",
                                  (unsigned)vf_id);
                vchnl_pf_send_error_resp(dev, vf_id, msg, ROVIX_ERR_NO_MEMORY);
                break;
            }
            // Must precede the question below, because the completion may run inside that call and
            // reads the saved header for its answer.
            std::memcpy(vf->vf_msg_buffer, msg, copied);
            if (rovix_device_init_pestat(&vf->pestat) != ROVIX_SUCCESS) {
                rovix_debug_print(dev, ROVIX_DEBUG_CQP, "VF%u - rovix_device_init_pestat failed\n",
                                  (unsigned)vf_id);
            }
            // The answer comes from the completion, which may run before this call returns.
            const rovix_status_code asked =
                dev->vchnl_if->get_hmc_fcn != NULL
                    ? dev->vchnl_if->get_hmc_fcn(dev, vf, vchnl_pf_get_hmc_fcn_done)
                    : ROVIX_ERR_BAD_PTR;
            // A completion that already ran has answered, or failed and freed the record: a failure
            // returned besides counts only while the record still waits in its slot for its answer.
            if (asked != ROVIX_SUCCESS && dev->vf_dev[free_slot] == vf && vf->msg_count != 0) {
                rovix_debug_print(dev, ROVIX_DEBUG_CQP, "VF%u error CQP HMC Function operation.\n",
                                  (unsigned)vf_id);
                FailHmcFcn(dev, vf, asked);
            }
        }
        break;
    case ROVIX_VCHNL_OP_ADD_HMC_OBJ_RANGE:
    case ROVIX_VCHNL_OP_DEL_HMC_OBJ_RANGE:
        // A VF gets its record by asking for its HMC function. Range and statistics requests sent
        // before that are dropped without an answer.
        if (vf == NULL) {
            break;
        }
        // The length is tested first, so the type field is known to be in the message when it is
        // read.
        if (len < ROVIX_VCHNL_MSG_OBJ_LEN || GetLe(msg, ROVIX_VCHNL_MSG_OBJ_TYPE, 2) >= ROVIX_HMC_OBJ_TYPES) {
            vchnl_pf_send_error_resp(dev, vf_id, msg, ROVIX_ERR_PARAM);
            EndMessage(vf);
            break;
        }
        std::memcpy(vf->vf_msg_buffer, msg, copied);
        // The message stays in progress here: the work routine sends the answer and ends it. It
        // reads the range from the copy just saved.
        Defer(dev, vf,
              opcode == ROVIX_VCHNL_OP_ADD_HMC_OBJ_RANGE ? vchnl_pf_add_hmc_objs_work
                                                         : vchnl_pf_del_hmc_objs_work);
        break;
    case ROVIX_VCHNL_OP_GET_PE_STATS: {
        if (vf == NULL) {
            break;
        }
        if (len < ROVIX_VCHNL_MSG_STATS_LEN) {
            vchnl_pf_send_error_resp(dev, vf_id, msg, ROVIX_ERR_PARAM);
            EndMessage(vf);
            break;
        }
        // Zeroed so that the VF receives zeros when there is no routine to read the counters.
        u64 stats[ROVIX_PESTAT_COUNTERS] = {};
        // The lock covers only the reading of the counters. The answer is sent from the local copy
        // after it is released.
        quillo_acquire_lock(&vf->pestat.lock);
        if (vf->pestat.ops.pestat_get_stats != NULL) {
            vf->pestat.ops.pestat_get_stats(&vf->pestat, stats);
        }
        quillo_release_lock(&vf->pestat.lock);
        vchnl_pf_send_get_pe_stats_resp(dev, vf_id, msg, stats);
        EndMessage(vf);
        break;
    }
    default:
        rovix_debug_print(dev, ROVIX_DEBUG_CQP, "%s: rovix_vchnl_recv_pf: Invalid OpCode 0x%x\n", kName,
                          (unsigned)opcode);
        vchnl_pf_send_error_resp(dev, vf_id, msg, ROVIX_ERR_NOT_SUPPORTED);
        // A VF without a record can reach this case too. It is told the opcode is not supported,
        // but has no message count to end.
        if (vf != NULL) {
            EndMessage(vf);
        }
        break;
    }
    return ROVIX_SUCCESS;
}

// Builds the queue entry that gives or, with invalidate set, takes back the page descriptors
// behind a VF's PBLEs, and leaves issuing it to rovix_cqp_issue.
rovix_status_code rovix_sc_manage_vf_pble_bp(rovix_sc_cqp* cqp, rovix_manage_vf_pble_info* info, u64 scratch,
                                             u8 post) {
    if (cqp == NULL || info == NULL) {
        return ROVIX_ERR_BAD_PTR;
    }
    u64 q[ROVIX_CQP_WQE_QWORDS] = {};
    // Each field is masked before it is shifted, so a value too large for its field loses its high
    // bits and does not spill into its neighbour.
    q[2] = ((u64)info->pd_count & ROVIX_CQPSQ_MVPBP_PD_ENTRY_CNT_MASK) |
           ((u64)info->first_pd_index & ROVIX_CQPSQ_MVPBP_FIRST_PD_INX_MASK)
               << ROVIX_CQPSQ_MVPBP_FIRST_PD_INX_SHIFT |
           ((u64)info->sd_index & ROVIX_CQPSQ_MVPBP_SD_INX_MASK) << ROVIX_CQPSQ_MVPBP_SD_INX_SHIFT;
    // The address is masked but not shifted: it already stands in its bit position, and address
    // bits outside the mask are dropped.
    q[4] = info->page_list_pa & ROVIX_CQPSQ_MVPBP_PD_PLPBA_MASK;
    const u64 bits = info->invalidate ? ROVIX_CQPSQ_MVPBP_INV_PD_ENT : 0;
    return rovix_cqp_issue(cqp, scratch, ROVIX_CQP_OP_MANAGE_VF_PBLE_BP, q, bits, "MANAGE VF_PBLE_BP WQE",
                           post);
}
