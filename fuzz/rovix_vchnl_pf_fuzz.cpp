// Fuzz target: what VFs send a 40-gigabit PF on the RDMA virtual channel (a VF is a peer: its messages are
// outside input). The PF is the board's port with its protocol engine brought up as the library brings it
// up (CQP, HMC, CCQ), its CQP made for 32 VFs, its end of the channel the target's: deferred work runs at
// once, the control path answers a VF's HMC-function question with a function of the input's choosing,
// and the PF's answers are kept. The input is a run of messages, each:
//   byte 0      the VF that sends it (ids from 32 up are no VF of this PF)
//   byte 1      the HMC function the control path answers the VF's question with, should it come
//   bytes 2-3   the message's length (little-endian, at most 512)
//   the rest    the message's bytes (what the input lacks is zero)
// Each message lies on the heap at exactly its length, so that the address sanitizer stops a read past
// it. Every answer the PF sends is one of the answers it has (at most the statistics answer long) and
// echoes the context of the message it answers. After the run every VF record the PF made goes, with the
// HMC objects made for it, so that each run starts from the same PF.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "device_api.h"
#include "device_i.h"
#include "fuzz_machine.h"
#include "hwasim/machine.h"
#include "hwastatus.h"
#include "module5/shared/rovix/quillo_pe_glue.h"
#include "module5/shared/rovix/rovix_cqp.h"
#include "module5/shared/rovix/rovix_device.h"
#include "module5/shared/rovix/rovix_hmc.h"
#include "module5/shared/rovix/rovix_osdep.h"
#include "module5/shared/rovix/rovix_vchnl.h"

namespace {

constexpr const char* kTarget = "rovix_vchnl_pf";
constexpr u32 kVfCount = 32;
constexpr u32 kMaxMessage = 512;

struct Run {
    rovix_sc_dev* dev = nullptr;
    const u8* message = nullptr; // the message being handled
    u16 length = 0;
    u8 function = 0; // the control path's answer
    unsigned answers = 0;
};
Run g_run;

rovix_status_code Transport(rovix_sc_dev* dev, u32 vfId, u8* msg, u16 len) {
    if (dev != g_run.dev || vfId >= kVfCount) {
        kestrup_fuzz::Violated(kTarget, "an answer to no VF of this PF");
    }
    if (msg == nullptr || len < ROVIX_VCHNL_RESP_HDR_SIZE || len > ROVIX_VCHNL_MAX_MSG_SIZE) {
        kestrup_fuzz::Violated(kTarget, "an answer of a length the channel has none of");
    }
    // Held at exactly its length for the copy a transport would make.
    std::unique_ptr<u8[]> copy(new u8[len]);
    std::memcpy(copy.get(), msg, len);
    if (g_run.length >= ROVIX_VCHNL_MSG_HDR_SIZE &&
        std::memcmp(copy.get() + ROVIX_VCHNL_RESP_CONTEXT, g_run.message + ROVIX_VCHNL_MSG_CONTEXT, 8) != 0) {
        kestrup_fuzz::Violated(kTarget, "an answer that does not echo its message's context");
    }
    g_run.answers++;
    return ROVIX_SUCCESS;
}

void WorkQueue(rovix_sc_dev*, rovix_virtchnl_work_info* work, u32) {
    work->callback(work->worker_vf_dev);
}

rovix_status_code ControlPath(rovix_sc_dev* dev, rovix_vfdev* vf, rovix_vchnl_hmc_fcn_done_fn done) {
    rovix_ccq_cqe_info info{};
    info.op_ret_val = g_run.function;
    done(dev, vf, &info);
    return ROVIX_SUCCESS;
}

rovix_vchnl_if g_channel{&Transport, nullptr, &WorkQueue, &ControlPath, nullptr};

struct Board {
    HWA_ADAPTER_HANDLE handle = nullptr;
    rovix_sc_dev* dev = nullptr;
};

Board& TheBoard() {
    static Board board = [] {
        kestrup_fuzz::Boot(kTarget, "[machine]\nname = \"fuzz-rovix-pf\"\n\n[[pci]]\naddress = \"0000:03:00.0\"\n"
                                    "model = \"quillo\"\nvendor = 0x6E2B\ndevice = 0xC940\nclass = 0x020000\n"
                                    "register_bar_bytes = \"16M\"\n");
        Board b;
        b.handle = kestrup_fuzz::Open(kTarget, 3, 0, 0);
        if (_HwaQuilloInitializeProtocolEngine(b.handle, 0, 1) != HWA_SUCCESS) {
            kestrup_fuzz::Fail(kTarget, "the protocol engine does not come up");
        }
        b.dev = _HwaQuilloPeDevice(b.handle);
        if (b.dev == nullptr || b.dev->cqp == nullptr) {
            kestrup_fuzz::Fail(kTarget, "no protocol engine device with a CQP");
        }
        b.dev->cqp->vf_count = kVfCount;
        b.dev->vchnl_if = &g_channel;
        return b;
    }();
    return board;
}

// The VF records the run made go, with their HMC objects and bookkeeping.
void ReleaseVfs(rovix_sc_dev* dev) {
    for (rovix_vfdev*& vf : dev->vf_dev) {
        if (vf == nullptr) {
            continue;
        }
        if (vf->hmc_initialized) {
            for (u32 type = 0; type < ROVIX_HMC_OBJ_TYPES; ++type) {
                if (vf->hmc_obj[type].cnt == 0) {
                    continue;
                }
                rovix_hmc_del_obj_info info{};
                info.hmc_info = &vf->hmc_info;
                info.rsrc_type = type;
                info.count = vf->hmc_obj[type].cnt;
                info.is_pf = 0;
                (void)rovix_sc_del_hmc_obj(dev, &info, 0);
            }
        }
        if (vf->hmc_info.sd_table.addr.va != nullptr) {
            (void)rovix_free_virt_mem(dev->hw, &vf->hmc_info.sd_table.addr);
        }
        rovix_virt_mem mem = vf->mem;
        vf = nullptr;
        (void)rovix_free_virt_mem(dev->hw, &mem);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 8192) {
        return 0;
    }
    Board& board = TheBoard();
    g_run = Run{};
    g_run.dev = board.dev;
    size_t at = 0;
    while (size - at >= 4) {
        const u32 vf = data[at];
        g_run.function = data[at + 1];
        const u16 length = static_cast<u16>((data[at + 2] | data[at + 3] << 8) % (kMaxMessage + 1));
        at += 4;
        std::unique_ptr<u8[]> message(new u8[length == 0 ? 1 : length]);
        for (u16 i = 0; i < length; i++) {
            message[i] = at + i < size ? data[at + i] : 0;
        }
        at += length < size - at ? length : size - at;
        g_run.message = message.get();
        g_run.length = length;
        (void)rovix_vchnl_recv_pf(board.dev, vf, length == 0 ? nullptr : message.get(), length);
    }
    ReleaseVfs(board.dev);
    return 0;
}
