// Fuzz target: the PF's answers on the RDMA virtual channel, as a VF takes them (what the PF sends is a
// peer's input). The fuzzer plays the PF: every request the VF sends is answered at once from the input.
// The input is a run of steps, each:
//   byte 0      the VF's call: its device start-up (version and HMC function), the version, the HMC
//               function, an HMC object range added or deleted, the statistics, or an answer that comes
//               unasked
//   bytes 1-10  an object range's type (2 bytes), first index and count (4 bytes each), little-endian
//   then, for each request the call sends, one answer: a flags byte (bit 0: none comes; bit 1: the
//   context is the input's, not the request's; bit 2: it comes twice), its length (2 bytes,
//   little-endian) and its bytes (the answer's header as the input gives it)
// Answers are held at exactly their length and the statistics at exactly theirs, so that the address
// sanitizer stops a copy past them. A call that answers success had an answer of success carrying exactly
// the payload it asked for.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "hwadebug.h"
#include "module5/shared/rovix/rovix_device.h"
#include "module5/shared/rovix/rovix_vchnl.h"

namespace {

[[noreturn]] void Violated(const char* what) {
    std::fprintf(stderr, "rovix_vchnl_vf: %s\n", what);
    std::abort();
}

// The input still to be read.
struct Input {
    const uint8_t* at;
    size_t left;
    u8 Byte() {
        if (left == 0) {
            return 0;
        }
        left--;
        return *at++;
    }
    u32 Le(u32 bytes) {
        u32 value = 0;
        for (u32 i = 0; i < bytes; i++) {
            value |= u32(Byte()) << (8 * i);
        }
        return value;
    }
};

// What the PF side of the run answered last: whether an answer of success with a whole payload came.
struct Answered {
    bool wholeSuccess = false;
};

Input g_input{nullptr, 0};
Answered g_answered;
u16 g_expectedPayload = 0;

void Deliver(rovix_sc_dev* dev, const std::vector<u8>& answer) {
    // Held at exactly its length.
    std::unique_ptr<u8[]> bytes(new u8[answer.size() == 0 ? 1 : answer.size()]);
    if (!answer.empty()) {
        std::memcpy(bytes.get(), answer.data(), answer.size());
    }
    (void)rovix_vchnl_recv_vf(dev, 0, answer.empty() ? nullptr : bytes.get(), u16(answer.size()));
}

rovix_status_code Transport(rovix_sc_dev* dev, u32, u8* msg, u16 len) {
    const u8 flags = g_input.Byte();
    const u32 size = g_input.Le(2) % (ROVIX_VCHNL_MAX_MSG_SIZE + 32);
    std::vector<u8> answer(size);
    for (u8& b : answer) {
        b = g_input.Byte();
    }
    if ((flags & 1) != 0) {
        return ROVIX_SUCCESS;
    }
    if ((flags & 2) == 0 && len >= ROVIX_VCHNL_MSG_HDR_SIZE) {
        for (u32 i = 0; i < 8 && ROVIX_VCHNL_RESP_CONTEXT + i < answer.size(); i++) {
            answer[ROVIX_VCHNL_RESP_CONTEXT + i] = msg[ROVIX_VCHNL_MSG_CONTEXT + i];
        }
    }
    const bool matches = answer.size() >= ROVIX_VCHNL_RESP_HDR_SIZE &&
                         std::memcmp(answer.data() + ROVIX_VCHNL_RESP_CONTEXT, msg + ROVIX_VCHNL_MSG_CONTEXT, 8) == 0;
    if (matches) {
        const bool success = answer[ROVIX_VCHNL_RESP_STATUS] == 0 && answer[ROVIX_VCHNL_RESP_STATUS + 1] == 0;
        // A request that asks for no payload takes the status of any whole header; one that asks for a
        // payload needs exactly it.
        const bool whole = g_expectedPayload == 0 || answer.size() == ROVIX_VCHNL_RESP_HDR_SIZE + g_expectedPayload;
        g_answered.wholeSuccess = success && whole;
    }
    Deliver(dev, answer);
    if ((flags & 4) != 0) {
        // The same answer again changes nothing of the verdict.
        Deliver(dev, answer);
    }
    return ROVIX_SUCCESS;
}

rovix_vchnl_if g_channel{&Transport, nullptr, nullptr, nullptr, nullptr};

// Checks a call's result against the answer it had.
void Check(rovix_status_code result) {
    if (result == ROVIX_SUCCESS && !g_answered.wholeSuccess) {
        Violated("a call answered success without an answer of success carrying its payload");
    }
}

void Expect(u16 payload) {
    g_expectedPayload = payload;
    g_answered = Answered{};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 8192) {
        return 0;
    }
    static const bool quiet = [] {
        _HwaSetDebugMask(0);
        return true;
    }();
    (void)quiet;
    g_input = Input{data, size};
    rovix_hw hw{};
    std::unique_ptr<rovix_sc_dev> dev(new rovix_sc_dev);
    std::memset(static_cast<void*>(dev.get()), 0, sizeof(rovix_sc_dev));
    rovix_device_init_info info{};
    info.hw = &hw;
    info.vchnl_if = &g_channel;
    info.is_pf = 0;

    for (u32 steps = 0; g_input.left != 0 && steps < 64; steps++) {
        const u8 call = g_input.Byte() % 7;
        const u32 type = g_input.Le(2);
        const u32 start = g_input.Le(4);
        const u32 count = g_input.Le(4);
        switch (call) {
        case 0: {
            // Two requests: the version, then the HMC function; only the last answer is checked.
            Expect(ROVIX_VCHNL_VER_BYTES);
            (void)rovix_device_init(dev.get(), &info);
            break;
        }
        case 1: {
            Expect(ROVIX_VCHNL_VER_BYTES);
            u32 version = 0;
            Check(rovix_vchnl_vf_get_ver(dev.get(), &version));
            break;
        }
        case 2: {
            Expect(ROVIX_VCHNL_HMC_FCN_BYTES);
            u16 function = 0;
            Check(rovix_vchnl_vf_get_hmc_fcn(dev.get(), &function));
            break;
        }
        case 3:
            Expect(0);
            Check(rovix_vchnl_vf_add_hmc_objs(dev.get(), type, start, count));
            break;
        case 4:
            Expect(0);
            Check(rovix_vchnl_vf_del_hmc_obj(dev.get(), type, start, count));
            break;
        case 5: {
            Expect(ROVIX_VCHNL_PE_STATS_BYTES);
            std::unique_ptr<u8[]> stats(new u8[ROVIX_VCHNL_PE_STATS_BYTES]);
            Check(rovix_vchnl_vf_get_pe_stats(dev.get(), stats.get()));
            break;
        }
        default: {
            // An answer nobody asked for: the flags byte, the length and the bytes as above.
            static u8 none[ROVIX_VCHNL_MSG_HDR_SIZE] = {};
            Expect(0);
            (void)Transport(dev.get(), 0, none, 0);
            break;
        }
        }
        for (const rovix_vchnl_pending& p : dev->vchnl_pending) {
            if (p.token != 0) {
                Violated("a request stayed registered after its call");
            }
        }
    }
    return 0;
}
