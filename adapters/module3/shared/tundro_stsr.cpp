// Streamsort flow filters.
#include "tundro_stsr.h"

#include <cstddef>
#include <cstring>

#include "hwaprim.h"
#include "tundro_common.h"
#include "tundro_regs.h"

namespace {

// With kInitPollMs this bounds the wait for the initialisation-done bit to about 10 ms, both in
// the enable step and in the table re-initialisation.
constexpr u32 kInitPolls = 10;
constexpr u32 kInitPollMs = 1;
// Ten reads with a 10 microsecond delay after each unfinished one: a command gets about 100
// microseconds before the poll reports busy.
constexpr u32 kCommandPolls = 10;
constexpr u32 kCommandPollUs = 10;
// Key bits set in both keys. The signature hash handles such a bit once, in a shared accumulator
// that is folded into both halves at the end.
constexpr u32 kCommonKey = TUNDRO_STSR_BUCKET_KEY & TUNDRO_STSR_SIGNATURE_KEY;
constexpr u32 kSignatureBucketMask = 0x7FFFu;
constexpr u32 kSignatureMask = 0x7FFF0000u;
// Thirteen bits, so a perfect-match bucket lies in 0 to 8191, narrower than the fifteen bits of
// the signature bucket.
constexpr u16 kPerfectBucketMask = 0x1FFFu;
// Together with the gap at 8 to 15 that the add function refuses, this leaves flow types 0 to 7
// and, with the flag bit 0x10 set, 16 to 23.
constexpr u8 kFlowTypeInvalidFrom = 24;
constexpr u8 kFlowKindMask = 0x3u;
constexpr u8 kFlowFlag = 0x10u;
constexpr u8 kFlowTypeField = 0x7u; // the command's flow-type field; the flag has a bit of its own

u32 Swap32(u32 v) {
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}
u16 Swap16(u16 v) {
    return static_cast<u16>((v >> 8) | (v << 8));
}
// Exchanges the two 16-bit halves: 0x11112222 becomes 0x22221111.
u32 Rotate16(u32 v) {
    return (v << 16) | (v >> 16);
}
// `p` must be below 32, since a wider shift of a u32 is undefined.
bool Bit(u32 key, u32 p) {
    return ((key >> p) & 1u) != 0;
}
// The four bytes at `bytes` as a little-endian word.
u32 WordAt(const u8* bytes) {
    return static_cast<u32>(bytes[0]) | static_cast<u32>(bytes[1]) << 8 | static_cast<u32>(bytes[2]) << 16 |
           static_cast<u32>(bytes[3]) << 24;
}
const u8* BytesOf(const tundro_stsr_flow_input* input) {
    return reinterpret_cast<const u8*>(input);
}

// These MAC types have a third port mask register and a separate drop-enable bit in the control
// register; the callers leave both alone on other types.
bool FourthGeneration(const tundro_hw* hw) {
    return hw->mac.type == tundro_mac_t105 || hw->mac.type == tundro_mac_t106_x ||
           hw->mac.type == tundro_mac_t106_a;
}

void WriteFlushed(tundro_hw* hw, u32 reg, u32 value) {
    tundro_write_reg(hw, reg, value);
    tundro_write_flush(hw);
}

// The input dwords the hardware takes as they are stored: address words, tunnel fields.
u32 StoredWord(const tundro_stsr_flow_input* input, u32 byteOffset) {
    // No byte swap: the word is built from the bytes in memory order, so an address stored as 0A
    // 00 00 01 becomes 0x0100000A on any host.
    return WordAt(BytesOf(input) + byteOffset);
}

// Queue fields are seven bits wide (the drop queue's bits 14:8 of the control register, the command's
// bits 22:16): a larger queue would spill into the bit above and set it unasked.
// `caller` names the operation in the message.
bool QueueFits(const char* caller, u32 queue) {
    // The drop queue itself is the largest accepted value, so a filter may name it and the
    // drop-queue setter may select it.
    if (queue > TUNDRO_STSR_DROP_QUEUE) {
        HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE, "%s:  Error on queue input\n", caller);
        return false;
    }
    return true;
}

// The table-size code fills bits 1:0 of the control register; a larger one would reach the
// initialisation-done bit and size the packet buffers by a shift past their width.
bool SizeCodeFits(const char* caller, u32 size_code) {
    if (size_code > TUNDRO_STSRCTRL_SIZE_CODE_MAX) {
        HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE, "%s:  Error on table size code\n", caller);
        return false;
    }
    return true;
}

void SetupPacketBuffers(tundro_hw* hw, u32 size_code) {
    // The hook is optional. The size it gets doubles with each step of the code: 32 for code 0, 64
    // for code 1, 256 for code 3. The code has to be range checked before this call.
    if (hw->mac.ops.setup_packet_buffers != NULL) {
        (void)hw->mac.ops.setup_packet_buffers(hw, 0, 32u << size_code, 0);
    }
}

} // namespace

// `index` counts dwords, not bytes, and is not checked here, so callers keep it below
// TUNDRO_STSR_FLOW_DWORDS. Both this and the address words use a fixed little-endian reading,
// which keeps the hash independent of the host.
u32 tundro_stsr_flow_dword(const tundro_stsr_flow_input* input, u32 index) {
    return WordAt(BytesOf(input) + 4 * index);
}

// Writes both hash keys, then the control value that starts initialisation, then polls for the
// done bit. `control` should carry that bit clear, as the callers arrange. A timeout is logged but
// not returned.
void tundro_stsr_enable_t102(tundro_hw* hw, u32 control) {
    TUNDRO_ENTER();
    tundro_write_reg(hw, TUNDRO_STSRHKEY, TUNDRO_STSR_BUCKET_KEY);
    tundro_write_reg(hw, TUNDRO_STSRSKEY, TUNDRO_STSR_SIGNATURE_KEY);
    WriteFlushed(hw, TUNDRO_STSRCTRL, control);
    for (u32 i = 0; i < kInitPolls; i++) {
        if ((tundro_read_reg(hw, TUNDRO_STSRCTRL) & TUNDRO_STSRCTRL_INIT_DONE) != 0) {
            return;
        }
        HwaDelayMilliseconds(kInitPollMs);
    }
    TUNDRO_MSG("Streamsort poll time exceeded!\n");
}

s32 tundro_init_stsr_signature_t102(tundro_hw* hw, u32 size_code) {
    TUNDRO_ENTER();
    // The size code goes unshifted into the control value and also sizes the packet buffers, so it
    // is refused before either use.
    if (!SizeCodeFits(__func__, size_code)) {
        return TUNDRO_ERR_CONFIG;
    }
    SetupPacketBuffers(hw, size_code);
    // A set bit in this register takes the field out of the comparison, the same sense as in
    // tundro_stsr_set_input_mask_t102: signature filters here disregard VLAN id, VLAN priority and
    // pool.
    tundro_write_reg(hw, TUNDRO_STSRM, TUNDRO_STSRM_VLANID | TUNDRO_STSRM_VLANP | TUNDRO_STSRM_POOL);
    tundro_stsr_enable_t102(hw, size_code | TUNDRO_STSRCTRL_SIGNATURE_SETUP);
    return TUNDRO_SUCCESS;
}

// Programs no input mask; that comes with each tundro_stsr_add_perfect_filter_t102 call. Its
// `tunnel_mode` argument is separate from the bit set here, and nothing checks that the two agree,
// so the caller must pass the same value to both.
s32 tundro_init_stsr_perfect_t102(tundro_hw* hw, u32 size_code, bool tunnel_mode) {
    TUNDRO_ENTER();
    if (!SizeCodeFits(__func__, size_code)) {
        return TUNDRO_ERR_CONFIG;
    }
    SetupPacketBuffers(hw, size_code);
    u32 control = size_code | TUNDRO_STSRCTRL_PERFECT_SETUP;
    if (tunnel_mode) {
        control |= TUNDRO_STSRCTRL_TUNNEL;
    }
    tundro_stsr_enable_t102(hw, control);
    return TUNDRO_SUCCESS;
}

// Complete means that the command field reads back as zero. `*command` holds the last value read,
// on a timeout too; the erase path relies on this to inspect the filter-valid bit of a finished
// query.
s32 tundro_stsr_poll_cmd_complete_t102(tundro_hw* hw, u32* command) {
    for (u32 i = 0; i < kCommandPolls; i++) {
        *command = tundro_read_reg(hw, TUNDRO_STSRCMD);
        if ((*command & TUNDRO_STSRCMD_CMD_MASK) == 0) {
            return TUNDRO_SUCCESS;
        }
        HwaDelayMicroseconds(kCommandPollUs);
    }
    return TUNDRO_ERR_BUSY;
}

s32 tundro_reinit_stsr_tables_t102(tundro_hw* hw) {
    TUNDRO_ENTER();
    // The snapshot keeps size, mode and drop queue, so writing it back restarts the tables with
    // the same setup. The done bit is removed from it because the loop below waits for that bit to
    // read as set.
    const u32 control = tundro_read_reg(hw, TUNDRO_STSRCTRL) & ~TUNDRO_STSRCTRL_INIT_DONE;
    u32 command = 0;
    // Nothing has been written yet at this point, so a busy result leaves the tables and registers
    // as they were.
    if (tundro_stsr_poll_cmd_complete_t102(hw, &command) != TUNDRO_SUCCESS) {
        TUNDRO_MSG("Streamsort previous command did not complete, aborting table re-initialization.\n");
        return TUNDRO_ERR_BUSY;
    }
    WriteFlushed(hw, TUNDRO_STSRFREE, 0);
    // The clear bit is raised and lowered in two separately flushed writes, each a
    // read-modify-write that keeps the other command bits.
    WriteFlushed(hw, TUNDRO_STSRCMD, tundro_read_reg(hw, TUNDRO_STSRCMD) | TUNDRO_STSRCMD_CLEARHT);
    WriteFlushed(hw, TUNDRO_STSRCMD, tundro_read_reg(hw, TUNDRO_STSRCMD) & ~TUNDRO_STSRCMD_CLEARHT);
    WriteFlushed(hw, TUNDRO_STSRHASH, 0);
    // Goes last, after the free, clear and hash registers are reset, since this write starts the
    // initialisation that the loop waits for.
    WriteFlushed(hw, TUNDRO_STSRCTRL, control);
    bool done = false;
    for (u32 i = 0; i < kInitPolls && !done; i++) {
        done = (tundro_read_reg(hw, TUNDRO_STSRCTRL) & TUNDRO_STSRCTRL_INIT_DONE) != 0;
        if (!done) {
            HwaDelayMilliseconds(kInitPollMs);
        }
    }
    if (!done) {
        TUNDRO_MSG("Streamsort Signature poll time exceeded!\n");
        return TUNDRO_ERR_STSR_REINIT_FAILED;
    }
    // The statistics clear when read.
    (void)tundro_read_reg(hw, TUNDRO_STSRUSTAT);
    (void)tundro_read_reg(hw, TUNDRO_STSRFSTAT);
    (void)tundro_read_reg(hw, TUNDRO_STSRMATCH);
    (void)tundro_read_reg(hw, TUNDRO_STSRMISS);
    (void)tundro_read_reg(hw, TUNDRO_STSRLEN);
    return TUNDRO_SUCCESS;
}

// Software form of the signature hash. Each set key bit p picks a window of the mixed input, taken
// from `lo` for bits 0 to 15 and from `hi` for 16 to 31, and XORs it into the result. The return
// value has the bucket in bits 14:0 and the signature in bits 30:16; bits 15 and 31 are zero.
u32 tundro_stsr_compute_signature_hash_t102(u32 input_dword, u32 common_dword) {
    const u32 a = Swap32(input_dword);
    const u32 b = Swap32(common_dword);
    u32 lo = Rotate16(b);
    // The flow dword is mixed into both halves of `hi`. For input 0x0600, `a` is 0x00060000, so
    // `hi` is `b` ^ 0x00060006.
    const u32 hi = b ^ a ^ (a >> 16);
    u32 bucket = 0;
    u32 signature = 0;
    u32 common = 0;
    // `n` is the key bit's position within its half. The right shift puts bits n to n+14 of `v` at
    // 14:0 for the bucket; the left shift by 16 - n puts the same bits at 30:16 for the signature.
    // With n = 3, bits 17:3 are used in both cases.
    auto step = [&](u32 p, u32 v, u32 n) {
        if (Bit(kCommonKey, p)) {
            common ^= v >> n;
        } else if (Bit(TUNDRO_STSR_BUCKET_KEY, p)) {
            bucket ^= v >> n;
        } else if (Bit(TUNDRO_STSR_SIGNATURE_KEY, p)) {
            signature ^= v << (16 - n);
        }
    };
    step(0, lo, 0);
    step(16, hi, 0);
    // Has to stay between the steps for bits 0 and 16 and the loop: key bit 0 takes `lo` without
    // the flow dword, the bits from 1 to 15 take it with the flow dword mixed in. Moving it
    // changes the hash.
    lo ^= a ^ (a << 16);
    for (u32 n = 1; n < 16; n++) {
        step(n, lo, n);
        step(n + 16, hi, n);
    }
    // The shared windows were accumulated once at bucket position; shifting them left by 16 here
    // gives the same bits that a direct signature step would have produced.
    bucket = (bucket ^ common) & kSignatureBucketMask;
    signature = (signature ^ (common << 16)) & kSignatureMask;
    return signature ^ bucket;
}

// Masks `*input` in place before hashing, so a caller that still needs the unmasked fields passes
// a copy. The hash is both stored in `bkt_hash` and returned.
u16 tundro_stsr_compute_perfect_hash_t102(tundro_stsr_flow_input* input, const tundro_stsr_flow_input* mask) {
    u8* bytes = reinterpret_cast<u8*>(input);
    const u8* maskBytes = BytesOf(mask);
    for (u32 i = 0; i < sizeof(*input); i++) {
        // Covers the whole structure, `bkt_hash` included: with the mask's `bkt_hash` at 0, a hash
        // left from an earlier call cannot influence the new one.
        bytes[i] &= maskBytes[i];
    }
    const u32 a = Swap32(tundro_stsr_flow_dword(input, 0));
    u32 x = 0;
    for (u32 i = 1; i < TUNDRO_STSR_FLOW_DWORDS; i++) {
        // Everything after dword 0 collapses into one word by XOR. Swapping the bytes once
        // afterwards gives the same result as swapping each dword first.
        x ^= tundro_stsr_flow_dword(input, i);
    }
    const u32 b = Swap32(x);
    u32 lo = Rotate16(b);
    const u32 hi = b ^ a ^ (a >> 16);
    u32 bucket = 0;
    // Same window scheme as the signature hash, with the bucket key alone. Bit 0 is again handled
    // before the flow dword is mixed into `lo`.
    if (Bit(TUNDRO_STSR_BUCKET_KEY, 0)) {
        bucket ^= lo;
    }
    if (Bit(TUNDRO_STSR_BUCKET_KEY, 16)) {
        bucket ^= hi;
    }
    lo ^= a ^ (a << 16);
    for (u32 n = 1; n < 16; n++) {
        if (Bit(TUNDRO_STSR_BUCKET_KEY, n)) {
            bucket ^= lo >> n;
        }
        if (Bit(TUNDRO_STSR_BUCKET_KEY, n + 16)) {
            bucket ^= hi >> n;
        }
    }
    input->bkt_hash = static_cast<u16>(bucket & kPerfectBucketMask);
    return input->bkt_hash;
}

void tundro_stsr_add_signature_filter_t102(tundro_hw* hw, u32 input_dword, u32 common_dword, u8 queue) {
    TUNDRO_ENTER();
    // Bits 11:8 hold the flow type and bit 12 the flag: 0x1600 means type 6 with the flag set.
    // Types 0 and 4 and those from 8 up are refused with a message only, as the function returns
    // nothing.
    const u32 kind = (input_dword >> 8) & 0xFu;
    const bool flag = (input_dword & 0x1000u) != 0;
    switch (kind) {
    case 1:
    case 2:
    case 3:
    case 5:
    case 6:
    case 7:
        break;
    default:
        TUNDRO_MSG(" Error on flow type input\n");
        return;
    }
    if (!QueueFits(__func__, queue)) {
        return;
    }
    const u32 command = TUNDRO_STSRCMD_ADD | kind << TUNDRO_STSRCMD_FLOW_TYPE_SHIFT |
                        static_cast<u32>(queue) << TUNDRO_STSRCMD_QUEUE_SHIFT |
                        (flag ? TUNDRO_STSRCMD_FLOW_FLAG : 0);
    // Only the flow-type byte of the input dword goes into the hash.
    const u32 hash = tundro_stsr_compute_signature_hash_t102(input_dword & 0xFF00u, common_dword);
    // The hash must be in its register before the command write that uses it. Completion is not
    // polled on this path.
    tundro_write_reg(hw, TUNDRO_STSRHASH, hash);
    tundro_write_reg(hw, TUNDRO_STSRCMD, command);
    TUNDRO_MSG("Tx Queue=%x hash=%x\n", static_cast<unsigned>(queue), hash);
}

// Mirrors each port's sixteen mask bits within its own half, with port B in the upper half and
// port A in the lower. A port A mask of 0xFFF0 and a port B mask of 0 give 0x00000FFF, which the
// caller inverts to 0xFFFFF000.
u32 tundro_stsr_reverse_port_mask_t102(const tundro_stsr_flow_input* mask) {
    const u32 ports = static_cast<u32>(Swap16(mask->port_b)) << 16 | Swap16(mask->port_a);
    u32 reversed = 0;
    for (u32 bit = 0; bit < 16; bit++) {
        if ((ports >> bit) & 1u) {
            reversed |= 1u << (15 - bit);
        }
        if ((ports >> (bit + 16)) & 1u) {
            reversed |= 1u << (31 - bit);
        }
    }
    return reversed;
}

s32 tundro_stsr_set_input_mask_t102(tundro_hw* hw, const tundro_stsr_flow_input* mask, bool tunnel_mode) {
    TUNDRO_ENTER();
    if (mask->bkt_hash != 0) {
        TUNDRO_MSG(" bucket hash should always be 0 in mask\n");
    }
    // Every check comes before the first write.
    u32 bits = TUNDRO_STSRM_DIPV6 | TUNDRO_STSRM_POOL;
    switch (mask->vm_pool & 0x7Fu) {
    case 0:
        break;
    case 0x7F:
        bits = TUNDRO_STSRM_DIPV6;
        break;
    default:
        TUNDRO_MSG(" Error on vm pool mask\n");
        return TUNDRO_ERR_CONFIG;
    }
    // tundro_stsr_add_perfect_filter_t102 sets this mask to 4 or 7. Under the two-bit mask 4
    // becomes 0, which excludes the protocol, and 7 becomes 3, which compares it. Port masks make
    // no sense without a protocol, so they are refused in the first case.
    switch (mask->flow_type & kFlowKindMask) {
    case 3:
        break;
    case 0:
        if (mask->port_a != 0 || mask->port_b != 0) {
            TUNDRO_MSG(" Error on src/dst port mask\n");
            return TUNDRO_ERR_CONFIG;
        }
        bits |= TUNDRO_STSRM_L4P;
        break;
    default:
        TUNDRO_MSG(" Error on flow type mask\n");
        return TUNDRO_ERR_CONFIG;
    }
    // Clearing bit 12 drops the tag's CFI/DEI bit, so 0x1FFF counts as 0x0FFF. What remains is the
    // id in bits 11:0 and the priority in bits 15:13, each either wholly compared or wholly
    // disregarded.
    switch (Swap16(mask->vlan_id) & 0xEFFFu) {
    case 0:
        bits |= TUNDRO_STSRM_VLANID | TUNDRO_STSRM_VLANP;
        break;
    case 0x0FFF:
        bits |= TUNDRO_STSRM_VLANP;
        break;
    case 0xE000:
        bits |= TUNDRO_STSRM_VLANID;
        break;
    case 0xEFFF:
        break;
    default:
        TUNDRO_MSG(" Error on VLAN mask\n");
        return TUNDRO_ERR_CONFIG;
    }
    switch (mask->flex_bytes) {
    case 0:
        bits |= TUNDRO_STSRM_FLEX;
        break;
    case 0xFFFF:
        break;
    default:
        TUNDRO_MSG(" Error on flexible byte mask\n");
        return TUNDRO_ERR_CONFIG;
    }

    if (tunnel_mode) {
        // Ones disregard here as well. With all three tunnel masks zero the value ends as
        // 0xFFFFFFFF; with all of them full it is 0xFFFF040F, and with a 24-bit TNI/VNI mask
        // instead 0xFFFF140F.
        u32 tunnelMask = 0xFFFF07FFu;
        // The first byte stands for the whole inner MAC mask; the other five are not looked at.
        switch (mask->inner_mac[0]) {
        case 0:
            break;
        case 0xFF:
            tunnelMask = 0xFFFF040Fu;
            break;
        default:
            TUNDRO_MSG(" Error on inner_mac byte mask\n");
            return TUNDRO_ERR_CONFIG;
        }
        switch (mask->tni_vni) {
        case 0:
            tunnelMask |= 0xF000u;
            break;
        case 0x00FFFFFFu:
            tunnelMask |= 0x1000u;
            break;
        case 0xFFFFFFFFu:
            break;
        default:
            TUNDRO_MSG(" Error on TNI/VNI byte mask\n");
            return TUNDRO_ERR_CONFIG;
        }
        switch (mask->tunnel_type) {
        case 0:
            tunnelMask |= 0x800u;
            break;
        case 0xFFFF:
            break;
        default:
            TUNDRO_MSG(" Error on tunnel type byte mask\n");
            return TUNDRO_ERR_CONFIG;
        }
        // In tunnel mode this register carries the tunnel mask; otherwise it holds halves of the
        // two address masks. Ports and addresses are then excluded by writing all ones.
        tundro_write_reg(hw, TUNDRO_STSRADDRMASK2, tunnelMask);
        tundro_write_reg(hw, TUNDRO_STSRPORTMASK, 0xFFFFFFFFu);
        tundro_write_reg(hw, TUNDRO_STSRPORTMASK2, 0xFFFFFFFFu);
        tundro_write_reg(hw, TUNDRO_STSRADDRAMASK, 0xFFFFFFFFu);
        tundro_write_reg(hw, TUNDRO_STSRADDRBMASK, 0xFFFFFFFFu);
        if (FourthGeneration(hw)) {
            tundro_write_reg(hw, TUNDRO_STSRPORTMASK3, 0xFFFFFFFFu);
        }
        bits |= TUNDRO_STSRM_TUNNEL;
        tundro_write_reg(hw, TUNDRO_STSRM, bits);
        return TUNDRO_SUCCESS;
    }

    tundro_write_reg(hw, TUNDRO_STSRM, bits);
    const u32 ports = tundro_stsr_reverse_port_mask_t102(mask);
    // The registers disregard the bits that are one, the opposite of the caller's mask, hence the
    // inversion of ports and addresses.
    tundro_write_reg(hw, TUNDRO_STSRPORTMASK, ~ports);
    tundro_write_reg(hw, TUNDRO_STSRPORTMASK2, ~ports);
    if (FourthGeneration(hw)) {
        tundro_write_reg(hw, TUNDRO_STSRPORTMASK3, ~ports);
    }
    const u32 addrA = StoredWord(mask, offsetof(tundro_stsr_flow_input, addr_a));
    const u32 addrB = StoredWord(mask, offsetof(tundro_stsr_flow_input, addr_b));
    tundro_write_reg(hw, TUNDRO_STSRADDRBMASK, ~addrB);
    tundro_write_reg(hw, TUNDRO_STSRADDRAMASK, ~addrA);
    tundro_write_reg(hw, TUNDRO_STSRADDRMASK2, ~((addrA & 0xFFFFu) << 16 | (addrB & 0xFFFFu)));
    return TUNDRO_SUCCESS;
}

// Expects an input that is already masked and has its `bkt_hash` computed. The compared fields go
// first, then the hash with the software id, and the command last, because the command acts on
// what the registers hold.
s32 tundro_stsr_write_perfect_filter_t102(tundro_hw* hw, const tundro_stsr_flow_input* input, u16 soft_id,
                                          u8 queue, bool tunnel_mode) {
    TUNDRO_ENTER();
    if (!QueueFits(__func__, queue)) {
        return TUNDRO_ERR_CONFIG;
    }
    if (!tunnel_mode) {
        tundro_write_reg(hw, TUNDRO_STSRADDRB, StoredWord(input, offsetof(tundro_stsr_flow_input, addr_b)));
        tundro_write_reg(hw, TUNDRO_STSRADDRA, StoredWord(input, offsetof(tundro_stsr_flow_input, addr_a)));
        tundro_write_reg(hw, TUNDRO_STSRPORT,
                         static_cast<u32>(Swap16(input->port_b)) << TUNDRO_STSRPORT_B_SHIFT |
                             Swap16(input->port_a));
    }
    // The VLAN tag is byte swapped from its stored order, while the flexible bytes go in as they
    // are.
    tundro_write_reg(hw, TUNDRO_STSRVLAN,
                     static_cast<u32>(input->flex_bytes) << TUNDRO_STSRVLAN_FLEX_SHIFT |
                         Swap16(input->vlan_id));
    if (tunnel_mode) {
        // Bytes 0 to 3 of the inner MAC fill this register; bytes 4 and 5 go into the low half of
        // the next one, where any nonzero tunnel type is reduced to a single bit.
        tundro_write_reg(hw, TUNDRO_STSRINNERMAC,
                         StoredWord(input, offsetof(tundro_stsr_flow_input, inner_mac)));
        const u8* mac = input->inner_mac;
        tundro_write_reg(hw, TUNDRO_STSRTUNNEL,
                         (static_cast<u32>(mac[4]) | static_cast<u32>(mac[5]) << 8) |
                             (input->tunnel_type != 0 ? TUNDRO_STSRTUNNEL_TYPE_SET : 0));
        tundro_write_reg(hw, TUNDRO_STSRTNIVNI, StoredWord(input, offsetof(tundro_stsr_flow_input, tni_vni)));
    }
    // Erasing a filter needs the same pair of software id and bucket hash, so both have to be kept
    // by the caller.
    WriteFlushed(hw, TUNDRO_STSRHASH,
                 static_cast<u32>(soft_id) << TUNDRO_STSRHASH_SOFT_ID_SHIFT | input->bkt_hash);

    // Choosing the drop queue changes the command itself; the queue number is still placed in the
    // queue field.
    u32 command = queue == TUNDRO_STSR_DROP_QUEUE ? TUNDRO_STSRCMD_ADD_DROP : TUNDRO_STSRCMD_ADD;
    if ((input->flow_type & kFlowFlag) != 0) {
        command |= TUNDRO_STSRCMD_FLOW_FLAG;
    }
    // Three bits of the flow type fit the field and 0x10 travels in its own command bit: type 0x16
    // gives field value 6 plus the flag.
    command |= static_cast<u32>(input->flow_type & kFlowTypeField) << TUNDRO_STSRCMD_FLOW_TYPE_SHIFT |
               static_cast<u32>(queue) << TUNDRO_STSRCMD_QUEUE_SHIFT |
               static_cast<u32>(input->vm_pool) << TUNDRO_STSRCMD_POOL_SHIFT;
    tundro_write_reg(hw, TUNDRO_STSRCMD, command);
    const s32 status = tundro_stsr_poll_cmd_complete_t102(hw, &command);
    if (status != TUNDRO_SUCCESS) {
        TUNDRO_MSG("Streamsort command did not complete!\n");
        return status;
    }
    return TUNDRO_SUCCESS;
}

// Changes both arguments: `mask->flow_type` is replaced to suit the input's type, and
// `input->bkt_hash` receives the hash needed for a later erase. The mask registers are shared and
// rewritten on each call, so filters meant to coexist should use the same mask.
s32 tundro_stsr_add_perfect_filter_t102(tundro_hw* hw, tundro_stsr_flow_input* input,
                                        tundro_stsr_flow_input* mask, u16 soft_id, u8 queue,
                                        bool tunnel_mode) {
    TUNDRO_ENTER();
    const u8 type = input->flow_type;
    const bool ports = input->port_a != 0 || input->port_b != 0;
    if (type >= kFlowTypeInvalidFrom || (type >= 8 && type <= 15)) {
        TUNDRO_MSG(" Error on flow type input\n");
        return TUNDRO_ERR_CONFIG;
    }
    // Checked before the mask is written: a refused queue leaves the shared mask as it was.
    if (!QueueFits(__func__, queue)) {
        return TUNDRO_ERR_CONFIG;
    }
    // The flag bit is left out of the choice, so type 0x16 is treated like 6. Types with low bits
    // 0, 3, 4 and 7 refuse ports; the others, 1, 2, 5 and 6, accept them.
    switch (type & 0x7u) {
    case 0:
    case 4:
        mask->flow_type = 4;
        if (ports) {
            TUNDRO_MSG(" Error on src/dst port\n");
            return TUNDRO_ERR_CONFIG;
        }
        break;
    case 3:
    case 7:
        if (ports) {
            TUNDRO_MSG(" Error on src/dst port\n");
            return TUNDRO_ERR_CONFIG;
        }
        mask->flow_type = 7;
        break;
    default:
        mask->flow_type = 7;
        break;
    }
    const s32 status = tundro_stsr_set_input_mask_t102(hw, mask, tunnel_mode);
    if (status != TUNDRO_SUCCESS) {
        return status;
    }
    // The hash and the compared fields are the masked input's; the flow type (its flag bit included) and
    // the pool the command carries are the input's own, which masking would clear.
    tundro_stsr_flow_input masked = *input;
    (void)tundro_stsr_compute_perfect_hash_t102(&masked, mask);
    // A flow-type mask of 7 turns 0x16 into 6 and loses the flag, and a zero pool mask would send
    // pool 0. Restoring must follow the hash, which is defined over the masked values.
    masked.flow_type = input->flow_type;
    masked.vm_pool = input->vm_pool;
    input->bkt_hash = masked.bkt_hash;
    return tundro_stsr_write_perfect_filter_t102(hw, &masked, soft_id, queue, tunnel_mode);
}

// Of `input` only `bkt_hash` is read, so it must hold the value stored when the filter was added,
// with the same `soft_id`.
s32 tundro_stsr_erase_perfect_filter_t102(tundro_hw* hw, const tundro_stsr_flow_input* input, u16 soft_id) {
    const u32 hash = static_cast<u32>(soft_id) << TUNDRO_STSRHASH_SOFT_ID_SHIFT | input->bkt_hash;
    WriteFlushed(hw, TUNDRO_STSRHASH, hash);
    // The query comes first so that removal is issued just for a filter the hardware reports as
    // present; an absent one still returns success. The status covers the query, as the removal
    // command is not polled.
    tundro_write_reg(hw, TUNDRO_STSRCMD, TUNDRO_STSRCMD_QUERY_FLOW);
    u32 command = 0;
    const s32 status = tundro_stsr_poll_cmd_complete_t102(hw, &command);
    if (status != TUNDRO_SUCCESS) {
        TUNDRO_MSG("Streamsort command did not complete!\n");
        return status;
    }
    if ((command & TUNDRO_STSRCMD_FILTER_VALID) != 0) {
        // The hash register is loaded again, since the remove command needs the same id and bucket
        // as the query.
        WriteFlushed(hw, TUNDRO_STSRHASH, hash);
        tundro_write_reg(hw, TUNDRO_STSRCMD, TUNDRO_STSRCMD_REMOVE_FLOW);
    }
    return TUNDRO_SUCCESS;
}

// Call after one of the init functions: size and mode are taken from the current control register
// and written back with the new queue.
void tundro_set_stsr_drop_queue_t102(tundro_hw* hw, u8 queue) {
    TUNDRO_ENTER();
    if (!QueueFits(__func__, queue)) {
        return;
    }
    // The old queue bits are removed before the new ones are ORed in, and the done bit is cleared
    // so that the enable step can wait for it again.
    u32 control = (tundro_read_reg(hw, TUNDRO_STSRCTRL) &
                   ~(TUNDRO_STSRCTRL_DROP_QUEUE_MASK | TUNDRO_STSRCTRL_INIT_DONE)) |
                  static_cast<u32>(queue) << TUNDRO_STSRCTRL_DROP_QUEUE_SHIFT;
    if (FourthGeneration(hw)) {
        control |= TUNDRO_STSRCTRL_DROP_ENABLE;
    }
    WriteFlushed(hw, TUNDRO_STSRCMD, tundro_read_reg(hw, TUNDRO_STSRCMD) | TUNDRO_STSRCMD_CLEARHT);
    WriteFlushed(hw, TUNDRO_STSRCMD, tundro_read_reg(hw, TUNDRO_STSRCMD) & ~TUNDRO_STSRCMD_CLEARHT);
    // Runs the full enable sequence, which writes both keys again and starts initialisation with
    // the new control value.
    tundro_stsr_enable_t102(hw, control);
}
