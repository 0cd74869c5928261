// The driver trace's ring: records come back exactly as they went in, however their fields jump,
// and a full ring drops its oldest records (and their kept texts) first.
#include <algorithm>
#include <limits>

#include "../../../host/backend-sim/kdriver/trace.h"
#include "host_test_util.h"

namespace {

using hwahost::kdrv::TraceKind;
using hwahost::kdrv::TraceRecord;
using hwahost::kdrv::TraceRing;

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

TraceRecord Make(std::uint64_t seq, TraceKind kind, std::uint64_t a, std::uint64_t b = 0, std::uint64_t c = 0,
                 std::uint64_t d = 0) {
    TraceRecord r{};
    r.seq = seq;
    r.virtualNs = seq * 100;
    r.code = hosttest::kGeneral;
    r.functionId = 15;
    r.paramSize = 16;
    r.inLen = 32;
    r.kind = kind;
    r.width = 4;
    r.a = a;
    r.b = b;
    r.c = c;
    r.d = d;
    return r;
}

void ExpectSame(const TraceRecord& got, const TraceRecord& want) {
    EXPECT_EQ(got.seq, want.seq);
    EXPECT_EQ(got.virtualNs, want.virtualNs);
    EXPECT_EQ(got.code, want.code);
    EXPECT_EQ(got.functionId, want.functionId);
    EXPECT_EQ(got.paramSize, want.paramSize);
    EXPECT_EQ(got.inLen, want.inLen);
    EXPECT_EQ(got.error, want.error);
    EXPECT_EQ(got.kind, want.kind);
    EXPECT_EQ(got.width, want.width);
    EXPECT_EQ(got.flags, want.flags);
    EXPECT_EQ(got.a, want.a);
    EXPECT_EQ(got.b, want.b);
    EXPECT_EQ(got.c, want.c);
    EXPECT_EQ(got.d, want.d);
}

TEST(TraceRing, RecordsComeBackAsTheyWentIn) {
    std::vector<TraceRecord> in;
    in.push_back(Make(1, TraceKind::MemoryRead, 0xFFFFF80000000010ull, 0xF7C00010, 0x12345678));
    in.push_back(Make(2, TraceKind::MemoryRead, 0xFFFFF80000000014ull, 0xF7C00014, 0)); // small steps
    in.push_back(Make(3, TraceKind::Delay, 25));
    in.push_back(Make(4, TraceKind::MemoryRead, 0x10, 0, kMax)); // large steps back and forth
    in.push_back(Make(5, TraceKind::MemoryRead, kMax, kMax, 0, kMax));
    TraceRecord odd = Make(9, TraceKind::Text, 0, 0, 0, 4242); // sequence and time jump
    odd.virtualNs = 3;                                         // and time goes back
    odd.code = 0x6E2B2017;                                     // none of the four codes
    odd.functionId = kMax;
    odd.paramSize = 0xFFFFFFFFu;
    odd.inLen = 0;
    odd.flags = hwahost::kdrv::kTraceFailed | hwahost::kdrv::kTraceTwin;
    odd.error = 998;
    odd.width = 8;
    in.push_back(odd);
    for (std::uint32_t code : {hosttest::kPci, hosttest::kInterrupt, hosttest::kOs}) {
        TraceRecord r = Make(10 + code % 7, TraceKind::CreateContext, code);
        r.code = code;
        r.virtualNs = kMax - code;
        in.push_back(r);
    }
    in.push_back(Make(0, TraceKind::MemoryRead, 0x10, 0, kMax)); // same fields as its kind's last
    // Requests in sequence whose header differs from their kind's last in one field at a time.
    for (int field = 0; field < 5; ++field) {
        TraceRecord r = Make(in.back().seq + 1, TraceKind::MemoryRead, 0x10, 0, kMax);
        r.code = field == 0 ? hosttest::kPci : r.code;
        r.functionId += field == 1 ? 1 : 0;
        r.paramSize += field == 2 ? 1 : 0;
        r.inLen += field == 3 ? 1 : 0;
        in.push_back(r); // field 4: the same header again
    }

    TraceRing ring;
    for (const TraceRecord& r : in)
        ring.add(r, r.kind == TraceKind::Text ? "kept text" : "");
    std::vector<TraceRecord> out;
    std::deque<std::string> texts;
    ring.copy(&out, &texts);
    ASSERT_EQ(out.size(), in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        SCOPED_TRACE(i);
        ExpectSame(out[i], in[i]);
    }
    EXPECT_EQ(texts, std::deque<std::string>{"kept text"});
}

TEST(TraceRing, AFullRingDropsItsOldestRecordsAndTheirTexts) {
    TraceRing ring;
    const std::uint64_t total = TraceRing::kCapacity + 5000;
    for (std::uint64_t i = 0; i < total; ++i) {
        const std::uint64_t seq = ring.nextSeq();
        if (seq % 1000 == 0) {
            ring.add(Make(seq, TraceKind::Text, 0), "request " + std::to_string(seq));
        } else {
            ring.add(Make(seq, TraceKind::MemoryRead, 0xFFFFF80000000000ull + (seq % 64) * 4,
                          0xF7C00000 + seq, seq * 7),
                     "");
        }
    }
    std::vector<TraceRecord> out;
    std::deque<std::string> texts;
    ring.copy(&out, &texts);
    ASSERT_EQ(out.size(), TraceRing::kCapacity);
    EXPECT_EQ(out.front().seq, 5001u);
    EXPECT_EQ(out.back().seq, total);
    const std::vector<hwahost::RequestTraceEntry> entries = hwahost::kdrv::TraceEntries(out, texts);
    std::size_t textRecords = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const std::uint64_t seq = 5001 + i;
        ASSERT_EQ(out[i].seq, seq);
        if (seq % 1000 == 0) {
            ++textRecords;
            ASSERT_EQ(entries[i].summary, "request " + std::to_string(seq));
        } else {
            ASSERT_EQ(out[i].b, 0xF7C00000 + seq);
            ASSERT_EQ(out[i].c, seq * 7);
        }
    }
    EXPECT_EQ(texts.size(), textRecords);

    // Cleared, the ring starts empty and the sequence numbers go on.
    ring.clear(/*restartSequence=*/false);
    ring.copy(&out, &texts);
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(texts.empty());
    const std::uint64_t seq = ring.nextSeq();
    EXPECT_EQ(seq, total + 1);
    ring.add(Make(seq, TraceKind::Delay, 7), "");
    ring.copy(&out, &texts);
    ASSERT_EQ(out.size(), 1u);
    ExpectSame(out[0], Make(seq, TraceKind::Delay, 7));
}

// However long the ring runs past its capacity, and wherever a read falls between the blocks its oldest
// records go in, a read gets exactly the last kCapacity records, with the texts of their Text records.
TEST(TraceRing, AReadAfterManyWrapsGetsExactlyTheLastRecords) {
    TraceRing ring;
    std::vector<TraceRecord> out;
    std::deque<std::string> texts;
    std::uint64_t added = 0;
    auto addUpTo = [&](std::uint64_t total) {
        for (; added < total; ++added) {
            const std::uint64_t seq = ring.nextSeq();
            if (seq % 97 == 0)
                ring.add(Make(seq, TraceKind::Text, 0), "text " + std::to_string(seq));
            else
                ring.add(Make(seq, seq % 3 == 0 ? TraceKind::Delay : TraceKind::MemoryWrite, seq, ~seq), "");
        }
    };
    for (std::uint64_t total = TraceRing::kCapacity - 1; total < 4 * TraceRing::kCapacity; total += 6143) {
        SCOPED_TRACE(total);
        addUpTo(total);
        ring.copy(&out, &texts);
        ASSERT_EQ(ring.size(), out.size());
        ASSERT_EQ(out.size(), std::min<std::uint64_t>(total, TraceRing::kCapacity));
        const std::uint64_t first = total - out.size() + 1;
        std::size_t text = 0;
        for (std::size_t i = 0; i < out.size(); ++i) {
            ASSERT_EQ(out[i].seq, first + i);
            if (out[i].seq % 97 == 0) {
                ASSERT_LT(text, texts.size());
                ASSERT_EQ(texts[text++], "text " + std::to_string(out[i].seq));
            } else {
                ASSERT_EQ(out[i].a, out[i].seq);
                ASSERT_EQ(out[i].b, ~out[i].seq);
            }
        }
        ASSERT_EQ(text, texts.size());
    }
    // Cleared after the wraps, the ring fills and wraps again from its next record on.
    ring.clear(/*restartSequence=*/false);
    const std::uint64_t cleared = added;
    addUpTo(cleared + TraceRing::kCapacity + 10);
    ring.copy(&out, &texts);
    ASSERT_EQ(out.size(), TraceRing::kCapacity);
    EXPECT_EQ(out.front().seq, cleared + 11);
    EXPECT_EQ(out.back().seq, cleared + TraceRing::kCapacity + 10);
}

} // namespace
