// Fuzz target: TLV messages a mailbox peer sends to a switch-host function (the switch manager to a PF,
// a PF to its VF). The input is the message's words (little-endian); as the mailbox delivers it, the
// buffer holds as many words as the message header announces (missing words are zero). Each run parses
// and dispatches it through the PF's switch-manager table and the VF's table, and parses it and every
// nested attribute it carries with the self-test table. Every attribute must be read inside the
// message: the address sanitizer stops the run on a read past it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "module6/shared/zandor_tlv.h"
#include "module6/shared/zandor_type.h"

namespace {

s32 DropReply(zandor_hw* hw, zandor_mbx_info* mbx, const u32* msg) {
    (void)hw;
    (void)mbx;
    (void)msg;
    return 0;
}

void ParseNested(u32* attr, int depth) {
    u32* results[ZANDOR_TLV_RESULTS_MAX];
    if (depth > 8 || zandor_tlv_attr_parse(attr, results, zandor_tlv_msg_test_attr) != ZANDOR_SUCCESS) {
        return;
    }
    if (results[ZANDOR_TEST_MSG_NESTED] != NULL) {
        ParseNested(results[ZANDOR_TEST_MSG_NESTED], depth + 1);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A mailbox message is far smaller than 64 KiB; the bound also tells the compiler the copy below
    // cannot run past the words.
    if (size < 4 || size > 0x10000) {
        return 0;
    }
    std::vector<u32> words((size + 3) / 4, 0);
    std::memcpy(words.data(), data, size);
    words.resize(ZANDOR_TLV_DWORD_LEN(words[0]), 0);

    zandor_hw hw;
    std::memset(&hw, 0, sizeof(hw));
    hw.mac.dglort_map = 0xFFFF;
    hw.mbx.ops.enqueue_tx = DropReply;
    (void)zandor_tlv_msg_parse(&hw, words.data(), &hw.mbx, zandor_sm_msg_data);
    (void)zandor_tlv_msg_parse(&hw, words.data(), &hw.mbx, zandor_vf_msg_data);
    ParseNested(words.data(), 0);
    return 0;
}
