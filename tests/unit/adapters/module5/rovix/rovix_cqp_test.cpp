// The control QP against the model's protocol engine: ring sizes, create and destroy through the
// registers, the ring's capacity and valid bit, both ways of waiting, and reading the CCQ.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "rovix_fixture.h"

namespace rovixtest {
namespace {

// The hardware size code is log2 of the entry count less one: 4 gives 1, 8 gives 2 and 2048, two
// to the eleventh, gives 10. The refused sizes are the neighbours of the range, 2 and 4096, and
// two that are not powers of two, 3 and 6.
TEST_F(RovixTest, InitAcceptsPowersOfTwoFromFourTo2048) {
    StartDevice();
    ASSERT_EQ(initResult_, ROVIX_SUCCESS);
    struct Case {
        u32 size;
        rovix_status_code result;
        u32 hwSize;
    } const cases[] = {
        {4, ROVIX_SUCCESS, 1},
        {8, ROVIX_SUCCESS, 2},
        {2048, ROVIX_SUCCESS, 10},
        {2, ROVIX_ERR_INVALID_SIZE, 0},
        {3, ROVIX_ERR_INVALID_SIZE, 0},
        {6, ROVIX_ERR_INVALID_SIZE, 0},
        {4096, ROVIX_ERR_INVALID_SIZE, 0},
    };
    for (const Case& c : cases) {
        // Both are reset because an accepted size leaves dev_->cqp pointing at cqp_. Without this
        // the null check for a refused size would see the pointer left by the case before it.
        cqp_ = rovix_sc_cqp{};
        dev_->cqp = nullptr;
        EXPECT_EQ(InitCqp(c.size), c.result) << c.size;
        if (c.result != ROVIX_SUCCESS) {
            EXPECT_EQ(dev_->cqp, nullptr) << c.size;
            continue;
        }
        EXPECT_EQ(cqp_.hw_sq_size, c.hwSize) << c.size;
        EXPECT_EQ(cqp_.signature, ROVIX_SIGNATURE_QP);
        EXPECT_EQ(cqp_.sq_ring.size, c.size);
        EXPECT_EQ(cqp_.polarity, 0);
        EXPECT_EQ(dev_->cqp, &cqp_);
    }
    EXPECT_TRUE(Said(Messages(), "rovix_sc_cqp_init: sq_size[2048] hw_sq_size[0010]"));
}

// Each input gets a distinct value so that a field placed in the wrong bits of the context shows
// up in the qword comparisons below.
TEST_F(RovixTest, CreateWritesTheHostContextAndTheEngineTakesIt) {
    StartDevice();
    ASSERT_EQ(InitCqp(4), ROVIX_SUCCESS);
    cqp_.struct_ver = 0x5A;
    cqp_.hmc_profile = 0x3;
    cqp_.vf_count = 0x21;
    u16 major = 0xFFFF, minor = 0xFFFF;
    ASSERT_EQ(rovix_sc_cqp_create(&cqp_, 1, &major, &minor), ROVIX_SUCCESS);
    // From the top: 0x5A sits in bits 24 to 31, the size code 1 for four entries starts at bit 8,
    // and the flag is bit 1, which makes the final 2.
    EXPECT_EQ(Qword(context_.va, 0), 0x5A000102ull); // flag, size code 1, structure version
    EXPECT_EQ(Qword(context_.va, 8), ring_.pa);
    // The VF count 0x21 fills the upper half and the HMC profile 3 the lower half.
    EXPECT_EQ(Qword(context_.va, 16), 0x2100000003ull);
    // The context carries the CQP's own address. Completions name the CQP by this value, and the
    // CCQ reader compares it with the CQP it knows.
    EXPECT_EQ(Qword(context_.va, 24), (u64) reinterpret_cast<std::uintptr_t>(&cqp_));
    for (u32 q = 4; q < 8; ++q) {
        EXPECT_EQ(Qword(context_.va, q * 8), 0u);
    }
    EXPECT_EQ(Model().peek(ROVIX_PF_CQP_HOST_CTX_HIGH), (u32)(context_.pa >> 32));
    EXPECT_NE(context_.pa >> 32, 0u) << "the split shows only above 4 GiB";
    EXPECT_EQ(Model().peek(ROVIX_PF_CQP_HOST_CTX_LOW), (u32)context_.pa);
    EXPECT_TRUE(Engine().cqpCreated());
    EXPECT_EQ(Engine().cqpRingSize(), 4u);
    EXPECT_EQ(Engine().cqpRecordAddress(), (u64) reinterpret_cast<std::uintptr_t>(&cqp_));
    EXPECT_EQ(cqp_.process_cqp_sds, &rovix_update_pe_sds_and_wait);
    EXPECT_NE(cqp_.sdbuf.va, nullptr);
    EXPECT_EQ(cqp_.sdbuf.pa % ROVIX_CQP_SDBUF_ALIGNMENT, 0u);

    // Made again without a destroy, it keeps the SD buffer it has rather than lose it for a new one.
    const rovix_dma_mem sdbuf = cqp_.sdbuf;
    // The count of live DMA blocks is taken before the second create. An unchanged count
    // afterwards shows that no further buffer was allocated, which the pointer comparison alone
    // would not prove.
    const size_t blocks = hwahost::sim::CurrentMachine().dma().leakCount();
    ASSERT_EQ(rovix_sc_cqp_create(&cqp_, 1, &major, &minor), ROVIX_SUCCESS);
    EXPECT_EQ(cqp_.sdbuf.va, sdbuf.va);
    EXPECT_EQ(hwahost::sim::CurrentMachine().dma().leakCount(), blocks);
}

// Three ways to miss the create: the engine reports an error, answers later than the polling
// lasts, or is switched off. All three end as a timeout, and the codes tell the first from the
// others.
TEST_F(RovixTest, CreateTimeOutReturnsTheSplitErrorCodes) {
    struct Case {
        const char* keys;
        u16 major, minor;
    } const cases[] = {
        {"pe_cqp_create_error = 0x80010002", 0x8001, 0x0002},
        {"pe_cqp_create_us = 2000000", 0, 0},
        {"pe_enabled = false", 0, 0},
    };
    for (const Case& c : cases) {
        StartDevice(kPeBoard + c.keys);
        ASSERT_EQ(InitCqp(4), ROVIX_SUCCESS);
        const u64 before = NowUs();
        // The outputs start at 0xFFFF so that the expected zeros in the last two cases must have
        // been written by the call.
        u16 major = 0xFFFF, minor = 0xFFFF;
        EXPECT_EQ(rovix_sc_cqp_create(&cqp_, 0, &major, &minor), ROVIX_ERR_TIMEOUT) << c.keys;
        // The 32-bit error register is split in halves: 0x80010002 gives major 0x8001 and minor
        // 0x0002.
        EXPECT_EQ(major, c.major) << c.keys;
        EXPECT_EQ(minor, c.minor) << c.keys;
        EXPECT_EQ(cqp_.sdbuf.va, nullptr) << "the SD buffer is given back";
        // The wait must last through at least 100001 poll delays of simulated time before it gives
        // up.
        EXPECT_GE(NowUs() - before, 100001u * ROVIX_CQP_POLL_DELAY_US) << c.keys;
        // The next pass starts a new device, so this pass's DMA memory has to be released first.
        FreeDma();
    }
}

TEST_F(RovixTest, DestroyWaitsForTheStatusToClear) {
    for (const bool stuck : {false, true}) {
        StartDevice(kPeBoard + (stuck ? "pe_cqp_destroy_stuck = true" : ""));
        MakeCqp();
        EXPECT_EQ(rovix_sc_cqp_destroy(&cqp_), stuck ? ROVIX_ERR_TIMEOUT : ROVIX_SUCCESS);
        // In the stuck case the engine still holds the CQP, yet the driver has cleared the context
        // address and freed its SD buffer all the same.
        EXPECT_EQ(Engine().cqpCreated(), stuck);
        EXPECT_EQ(cqp_.sdbuf.va, nullptr) << "freed in every case";
        EXPECT_EQ(Model().peek(ROVIX_PF_CQP_HOST_CTX_LOW), 0u);
        FreeDma();
    }
}

// One slot stays free so that equal head and tail can mean empty. With head 3 and tail 0,
// advancing once more would give (3 + 1) % 4 = 0, the tail, so the fourth request is refused.
TEST_F(RovixTest, RingOfFourHoldsThreeOutstandingRequests) {
    StartDevice();
    MakeCqp(4);
    for (u64 i = 0; i < 3; ++i) {
        u64* wqe = rovix_sc_cqp_get_next_send_wqe(&cqp_, 100 + i);
        ASSERT_NE(wqe, nullptr) << i;
        // The caller's scratch value is kept per slot, under the same index as the WQE, so that a
        // completion naming the slot can hand it back.
        EXPECT_EQ(scratch_[i], 100 + i);
    }
    EXPECT_EQ(rovix_sc_cqp_get_next_send_wqe(&cqp_, 7), nullptr);
    EXPECT_TRUE(Said(Messages(), "rovix_sc_cqp_get_next_send_wqe: ring is full head 3 tail 0 size 4"));
    rovix_update_sds_info sds{};
    sds.cnt = 1;
    // The SD update takes its WQE from the same ring and passes on the full condition. The head
    // still at 3 shows that the refusal consumed no slot.
    EXPECT_EQ(rovix_update_pe_sds(&cqp_, &sds, 0), ROVIX_ERR_RING_FULL);
    EXPECT_EQ(cqp_.sq_ring.head, 3u);
    EXPECT_TRUE(Engine().commands().empty()) << "nothing was posted";
}

// The bit flips on each pass over the ring, so a WQE left from the previous pass does not look
// new. Six requests on four slots give 1 for slots 0 to 3 and then 0 for slots 0 and 1.
TEST_F(RovixTest, ValidBitFollowsThePassAcrossAWrap) {
    StartDevice();
    MakeCqp(4);
    std::vector<u64> valid;
    for (int i = 0; i < 6; ++i) {
        // The slot is noted before posting, because posting moves the head on.
        const u32 index = cqp_.sq_ring.head;
        ASSERT_EQ(PostAndWaitByTail(kNop), ROVIX_SUCCESS) << i;
        // A WQE is 64 bytes and its header is the qword at byte 24, with the valid bit on top. For
        // slot 2 that is byte 152 of the ring.
        valid.push_back(Qword(ring_.va, index * 64 + 24) >> 63);
    }
    EXPECT_EQ(valid, (std::vector<u64>{1, 1, 1, 1, 0, 0}));
    // The engine's own record confirms that it accepted the reused slots 0 and 1 with the flipped
    // bit, not just that the driver wrote them.
    std::vector<u32> taken;
    for (const pe::CqpCommand& c : Engine().commands()) {
        taken.push_back(c.index);
    }
    EXPECT_EQ(taken, (std::vector<u32>{0, 1, 2, 3, 0, 1}));
    EXPECT_EQ(cqp_.sq_ring.tail, cqp_.sq_ring.head);
}

TEST_F(RovixTest, WaitByTailEndsOnTheErrorBitOrTheBudget) {
    struct Case {
        const char* keys;
        rovix_status_code result;
    } const cases[] = {
        {"pe_fail_opcode = 0x24", ROVIX_ERR_CQP_COMPL_ERROR},
        {"pe_cqp_command_us = 2000000", ROVIX_ERR_TIMEOUT},
    };
    for (const Case& c : cases) {
        StartDevice(kPeBoard + c.keys);
        MakeCqp(4);
        // The failed opcode raises the error bit and ends the wait early. The two-second command
        // outlasts the polling budget, so the wait ends without an answer.
        EXPECT_EQ(PostAndWaitByTail(kNop), c.result) << c.keys;
        FreeDma();
    }
    // With the error bit standing an SD update is built but not posted.
    StartDevice(kPeBoard + "pe_fail_opcode = 0x24");
    MakeCqp(8);
    ASSERT_EQ(PostAndWaitByTail(kNop), ROVIX_ERR_CQP_COMPL_ERROR);
    rovix_update_sds_info sds{};
    sds.cnt = 1;
    EXPECT_EQ(cqp_.process_cqp_sds(dev_.get(), &sds), ROVIX_ERR_CQP_COMPL_ERROR);
    // Building took slot 1, so the head is 2 although the engine was not told. The doorbell holds
    // the head as of the last post, which is why it still reads 1.
    EXPECT_EQ(cqp_.sq_ring.head, 2u);
    EXPECT_EQ(Model().peek(ROVIX_PF_CQP_DOORBELL), 1u) << "the doorbell still names the first request";
}

TEST_F(RovixTest, WaitByCcqReturnsTheAwaitedCompletion) {
    StartDevice();
    MakeCqp(4);
    MakeCcq(4);
    EXPECT_EQ(cqp_.sq_ring.tail, 1u) << "the CCQ's own create completion was read";
    Post(kNop, 0x77);
    rovix_ccq_cqe_info info{};
    ASSERT_EQ(rovix_sc_poll_for_cqp_op_done(&cqp_, kNop, &info), ROVIX_SUCCESS);
    EXPECT_EQ(info.cqp, &cqp_);
    EXPECT_EQ(info.scratch, 0x77u);
    EXPECT_EQ(info.op_code, kNop);
    EXPECT_EQ(info.error, 0);
    EXPECT_EQ(cqp_.sq_ring.tail, 2u);
    // The CCQ's create completion was entry 0 and the NOP's was entry 1, so the reader now stands
    // at 2. The CQP tail moves in step as each completion releases its WQE.
    EXPECT_EQ(ccq_.cq_uk.cq_ring.head, 2u);
    EXPECT_EQ(Qword(shadow_.va, 0), 2u) << "the head is handed back in the shadow area";

    // A completion for another opcode is printed and skipped; the awaited one still arrives.
    Post(0x25);
    Post(kNop, 0x99);
    ASSERT_EQ(rovix_sc_poll_for_cqp_op_done(&cqp_, kNop, &info), ROVIX_SUCCESS);
    EXPECT_EQ(info.scratch, 0x99u);
    EXPECT_TRUE(
        Said(Messages(),
             "rovix_sc_poll_for_cqp_op_done: opcode mismatch for my op code 0x24, returned opcode 25"));
    // Four entries have been read: the create, the first NOP, the 0x25 that was skipped and the
    // second NOP. The head is back at 0, and the expected valid bit changes from 1 to 0 for the
    // next pass.
    EXPECT_EQ(ccq_.cq_uk.polarity, 0) << "the CCQ of four wrapped";

    // An opcode that never completes: the budget ends the wait, and nothing is copied out.
    std::memset(&info, 0xAB, sizeof(info));
    const u64 before = NowUs();
    // No request with opcode 0x26 was posted, so no matching completion can arrive.
    EXPECT_EQ(rovix_sc_poll_for_cqp_op_done(&cqp_, 0x26, &info), ROVIX_ERR_TIMEOUT);
    EXPECT_GE(NowUs() - before, 100000u * ROVIX_CQP_POLL_DELAY_US);
    // The structure was filled with 0xAB bytes beforehand, so an untouched 32-bit field reads
    // 0xABABABAB.
    EXPECT_EQ(info.op_ret_val, 0xABABABABu);
}

TEST_F(RovixTest, ErrorCompletionEndsTheWaitWithItsCodes) {
    StartDevice(kPeBoard + "pe_fail_opcode = 0x24\npe_fail_codes = 0x80070009");
    MakeCqp(4);
    MakeCcq(4);
    Post(kNop, 5);
    rovix_ccq_cqe_info info{};
    // The info structure is filled even though the call returns an error. The caller gets the
    // halves of 0x80070009 as major 0x8007 and minor 0x0009, along with the scratch value that
    // identifies the request.
    EXPECT_EQ(rovix_sc_poll_for_cqp_op_done(&cqp_, kNop, &info), ROVIX_ERR_CQP_COMPL_ERROR);
    EXPECT_EQ(info.error, 1);
    EXPECT_EQ(info.maj_err_code, 0x8007);
    EXPECT_EQ(info.min_err_code, 0x0009);
    EXPECT_EQ(info.scratch, 5u);
}

// Entries written into the CCQ as a faulty device might: only an entry that names this device's CQP
// and an index inside its ring is taken; the rest stay where they are, unread beyond their header.
TEST_F(RovixTest, CcqEntryIsTrustedOnlyWhenItNamesTheKnownCqp) {
    StartDevice();
    MakeCqp(4);
    MakeCcq(4);
    // Through the engine: a completion naming no CQP keeps the wait going until its budget ends.
    Engine().corruptNextCompletion(0);
    Post(kNop);
    rovix_ccq_cqe_info waited{};
    EXPECT_EQ(rovix_sc_poll_for_cqp_op_done(&cqp_, kNop, &waited), ROVIX_ERR_TIMEOUT);
    // Head 1 means that the CCQ's create completion was consumed and the corrupted entry after it
    // was not.
    EXPECT_EQ(ccq_.cq_uk.cq_ring.head, 1u);

    const u64 self = (u64) reinterpret_cast<std::uintptr_t>(&cqp_);
    // In the header, bit 63 is the valid bit, the WQE index starts at bit 32 and the low 16 bits
    // are the minor error code. Index 4 is the first one outside a ring of four, and 0x3FFF sets
    // all 14 bits of the field.
    struct Case {
        const char* what;
        u64 record;
        u64 header;
        rovix_status_code result;
    } const cases[] = {
        {"a null record", 0, 1ull << 63, ROVIX_ERR_BAD_PTR},
        {"another address", self + 64, 1ull << 63, ROVIX_ERR_BAD_PTR},
        {"a wild address", 0xFFFFF80000001000ull, 1ull << 63, ROVIX_ERR_BAD_PTR},
        {"an index past the ring", self, 1ull << 63 | 4ull << 32, ROVIX_ERR_BAD_PTR},
        {"the largest index", self, 1ull << 63 | 0x3FFFull << 32, ROVIX_ERR_BAD_PTR},
        {"the other pass", self, 0, ROVIX_ERR_QUEUE_EMPTY},
        {"a good entry", self, 1ull << 63 | 2ull << 32 | 0x1234, ROVIX_SUCCESS},
    };
    // The good entry names WQE 2, so this is the scratch value it must bring back.
    scratch_[2] = 0x42;
    for (const Case& c : cases) {
        // Refused entries do not move the head, so each case overwrites the same slot. The good
        // entry has to come last because it is the one that advances.
        const u32 head = ccq_.cq_uk.cq_ring.head;
        u8* entry = static_cast<u8*>(ccqRing_.va) + head * 64;
        rovix_set_64bit_val(entry, 8, c.record);
        rovix_set_64bit_val(entry, 16, 0xCAFE);
        rovix_set_64bit_val(entry, 24, c.header);
        rovix_ccq_cqe_info info{};
        EXPECT_EQ(rovix_sc_ccq_get_cqe_info(&ccq_, &info), c.result) << c.what;
        if (c.result != ROVIX_SUCCESS) {
            EXPECT_EQ(ccq_.cq_uk.cq_ring.head, head) << c.what << ": the entry stays";
            continue;
        }
        EXPECT_EQ(info.scratch, 0x42u);
        EXPECT_EQ(info.op_ret_val, 0xCAFEu);
        EXPECT_EQ(info.min_err_code, 0x1234);
        EXPECT_EQ(info.cqp, &cqp_);
        EXPECT_EQ(ccq_.cq_uk.cq_ring.head, head + 1);
    }
}

TEST_F(RovixTest, ArmingTheCcqRebuildsItsArmWord) {
    StartDevice();
    MakeCqp(4);
    MakeCcq(4);
    // CQ select 0x1234, solicited bit, sequence 3, and bits that do not belong there.
    rovix_set_64bit_val(shadow_.va, 32, 0xF0000000ull << 32 | 0xFFFC0000u | 3u << 16 | 1u << 15 | 0x1234u);
    rovix_sc_ccq_arm(&ccq_);
    // The two-bit sequence in bits 16 and 17 goes from 3 round to 0, bit 14 is set to arm, and the
    // CQ select and bit 15 are kept. Everything from bit 18 up is dropped.
    EXPECT_EQ(Qword(shadow_.va, 32), (u64)(1u << 15 | 1u << 14 | 0x1234u));
    rovix_sc_ccq_arm(&ccq_);
    // Arming again moves just the sequence, from 0 to 1; the other fields come out the same.
    EXPECT_EQ(Qword(shadow_.va, 32), (u64)(1u << 16 | 1u << 15 | 1u << 14 | 0x1234u));
    EXPECT_EQ(Engine().ccqArms(), 2u);
}

TEST_F(RovixTest, UpdatePeSdsPutsThreeEntriesInlineAndTheRestInTheSdBuffer) {
    StartDevice();
    MakeCqp(8);
    rovix_update_sds_info sds{};
    sds.hmc_fn_id = 0x45; // only bits 0-5 travel
    for (u32 i = 0; i < ROVIX_MAX_SD_ENTRIES; ++i) {
        // The pattern in the upper half shows where a command is cut to 32 bits. Entries 0 and 1
        // lose it in the WQE, while entry 2 and the entries in the SD buffer keep it.
        sds.entry[i].cmd = 0xAAAA000000000000ull | (0x80008000u + i);
        sds.entry[i].data = 0x100000000ull * (i + 1) + 0x801;
    }
    sds.cnt = 1;
    ASSERT_EQ(rovix_update_pe_sds(&cqp_, &sds, 0), ROVIX_SUCCESS);
    const std::vector<u64> one = {
        0x80008000u, sds.entry[0].data, 0x05, (u64)ROVIX_CQP_OP_UPDATE_PE_SDS << 32 | 1ull << 63, 0, 0, 0, 0};
    for (u32 q = 0; q < 8; ++q) {
        EXPECT_EQ(Qword(ring_.va, q * 8), one[q]) << "one entry, qword " << q;
    }

    sds.cnt = 11;
    ASSERT_EQ(rovix_update_pe_sds(&cqp_, &sds, 0), ROVIX_SUCCESS);
    // Eleven entries split into three in the WQE and eight in the buffer, and the header's low
    // bits carry that 8. The buffer's alignment leaves the low address bits clear, so the function
    // id 5 can share the qword.
    const std::vector<u64> eleven = {0x80008000u,
                                     sds.entry[0].data,
                                     cqp_.sdbuf.pa | 0x05,
                                     (u64)ROVIX_CQP_OP_UPDATE_PE_SDS << 32 | 1ull << 63 | 8,
                                     0x80008001u | 1ull << 63,
                                     sds.entry[1].data,
                                     sds.entry[2].cmd | 1ull << 63,
                                     sds.entry[2].data};
    for (u32 q = 0; q < 8; ++q) {
        // This is the second WQE, hence the offset of 64 bytes.
        EXPECT_EQ(Qword(ring_.va, 64 + q * 8), eleven[q]) << "eleven entries, qword " << q;
    }
    // Entries 3 to 10 lie in the buffer as 16-byte pairs of command and data. They begin at its
    // start even though the WQE is in slot 1.
    for (u32 i = 0; i < 8; ++i) {
        EXPECT_EQ(Qword(cqp_.sdbuf.va, i * 16), sds.entry[3 + i].cmd) << i;
        EXPECT_EQ(Qword(cqp_.sdbuf.va, i * 16 + 8), sds.entry[3 + i].data) << i;
    }

    // Eleven is the largest count accepted, so 12 is refused, and so is an update with no entries.
    sds.cnt = 12;
    EXPECT_EQ(rovix_update_pe_sds(&cqp_, &sds, 0), ROVIX_ERR_INVALID_SIZE);
    sds.cnt = 0;
    EXPECT_EQ(rovix_update_pe_sds(&cqp_, &sds, 0), ROVIX_ERR_INVALID_SIZE);
}

// Before the CCQ exists an SD update waits by the tail register; once it exists, its completion goes to
// the CCQ and the update waits for it there: an SD update is never reported done unless the engine said so.
TEST_F(RovixTest, SdUpdatesWaitByTailUntilTheCcqExistsThenOnIt) {
    // The failure counts commands of this opcode. The CCQ's create in between does not count: the
    // second update is the third command overall and still succeeds.
    StartDevice(kPeBoard + "pe_fail_opcode = 0x1F\npe_fail_at = 3"); // refused in its completion only
    MakeCqp(8);
    rovix_update_sds_info sds{};
    // Four entries are one more than fits in the WQE, so these updates use the SD buffer as well.
    sds.cnt = 4;
    ASSERT_EQ(cqp_.process_cqp_sds(dev_.get(), &sds), ROVIX_SUCCESS);
    ASSERT_EQ(Engine().commands().size(), 1u);
    EXPECT_EQ(Engine().commands()[0].opcode, ROVIX_CQP_OP_UPDATE_PE_SDS);
    EXPECT_EQ(cqp_.sq_ring.tail, 1u);

    MakeCcq();
    const u32 ccqHead = ccq_.cq_uk.cq_ring.head;
    ASSERT_EQ(rovix_update_pe_sds_skip(dev_.get(), &sds), ROVIX_SUCCESS);
    ASSERT_EQ(Engine().commands().size(), 3u) << "the CCQ's create, then the update";
    EXPECT_EQ(Engine().commands()[2].opcode, ROVIX_CQP_OP_UPDATE_PE_SDS);
    EXPECT_EQ(ccq_.cq_uk.cq_ring.head, ccqHead + 1) << "its completion read";
    EXPECT_EQ(cqp_.sq_ring.tail, cqp_.sq_ring.head);
    // The third update is refused in its completion (the tail register shows no error): only the CCQ says.
    EXPECT_EQ(rovix_update_pe_sds_skip(dev_.get(), &sds), ROVIX_ERR_CQP_COMPL_ERROR);
    EXPECT_TRUE(Engine().commands().back().failed);
    // No CCQ to wait on: nothing is built.
    dev_->ccq = nullptr;
    const u32 head = cqp_.sq_ring.head;
    EXPECT_EQ(rovix_update_pe_sds_skip(dev_.get(), &sds), ROVIX_ERR_BAD_PTR);
    EXPECT_EQ(cqp_.sq_ring.head, head);
    // The CCQ pointer is put back before the last update, which is given its own scratch value.
    dev_->ccq = &ccq_;

    EXPECT_EQ(rovix_update_pe_sds_post(dev_.get(), &sds, 9), ROVIX_SUCCESS);
    EXPECT_EQ(scratch_[head], 9u);
    // The doorbell equals the new head, so this update was posted and not just built.
    EXPECT_EQ(Model().peek(ROVIX_PF_CQP_DOORBELL), cqp_.sq_ring.head);
}

} // namespace
} // namespace rovixtest
