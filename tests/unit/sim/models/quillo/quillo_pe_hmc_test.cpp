// The "quillo" protocol engine's HMC and network-table commands as the hardware description gives them:
// each work request handed to the engine's HMC part with its buffers in machine RAM, the answers read
// back from there.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "quillo/quillo_pe_hmc.h"
#include "quillo_rig.h"

namespace quillo_test {
namespace {

namespace pe = hwasim::quillo::pe;

// Checks the engine's HMC bookkeeping and its small network tables by calling the command handler
// directly, so no ring, doorbell or latency takes part. Data passes through the buffers below: a
// commit reads object counts from kBuffer and leaves the resulting placement there, SD entries
// point at kPdTable, and the entries in that table point at kPage and the pages after it. Steps
// inside a test build on each other, because strict SD checks and the static pages command are
// judged against what the function committed earlier.
constexpr std::uint64_t kBuffer = kRam + 0x500000; // FPM buffers, SD buffer
// One page of 512 eight-byte entries, which ends exactly where kPage begins: 512 * 8 = 0x1000.
constexpr std::uint64_t kPdTable = kRam + 0x600000;
constexpr std::uint64_t kPage = kRam + 0x601000;

struct HmcRig : QuilloRig {
    explicit HmcRig(const std::string& keys = "") : QuilloRig(keys) {}

    pe::PeEngine& engine() { return model().pe(); }
    pe::HmcPart& part() { return engine().hmc(); }
    std::uint64_t qword(std::uint64_t at) { return machine().physRead(at, 8); }
    void putQword(std::uint64_t at, std::uint64_t v) { machine().physWrite(at, 8, v); }
    // Runs one work request: opcode, header bits and the other qwords.
    pe::CqpResult run(std::uint8_t opcode, std::uint64_t header, std::array<std::uint64_t, 8> q = {}) {
        pe::CqpCommand c;
        c.opcode = opcode;
        c.qword = q;
        // The header takes qword 3, so anything a caller puts at index 3 of `q` is overwritten;
        // callers pass 0 there as a placeholder.
        c.qword[3] = header | std::uint64_t(opcode) << 32 | 1ull << 63;
        return part().execute(engine(), c);
    }
    // Lays the counts out as one qword per object type, then names the function in qword 2 and the
    // buffer in qword 4. The engine answers into the same buffer, so the requested counts are gone
    // after a successful commit.
    pe::CqpResult commit(std::uint32_t fn, const std::array<std::uint32_t, pe::kHmcTypes>& counts) {
        for (unsigned t = 0; t < pe::kHmcTypes; ++t)
            putQword(kBuffer + 8 * t, counts[t]);
        return run(pe::kOpCommitFpm, 0, {0, 0, fn, 0, kBuffer});
    }
};

void ExpectFailed(const pe::CqpResult& r, std::uint16_t major, std::uint16_t minor, const char* what) {
    EXPECT_TRUE(r.error) << what;
    EXPECT_EQ(r.major, major) << what;
    EXPECT_EQ(r.minor, minor) << what;
}

TEST(QuilloPeHmc, QueryWritesTheFunctionsProfile) {
    struct Case {
        const char* keys;
        std::uint32_t fn;
        std::uint64_t q0, q1;
    } const cases[] = {
        {"", 0, 12ull << 32, 16384 | 9ull << 32},
        {"pe_max_sds = 20", 5, 20ull << 32, 16384 | 9ull << 32},
        {"", 16, 4ull << 32, 1024 | 9ull << 32}, // a VF's profile
    };
    for (const Case& c : cases) {
        // The keys take effect at construction, so each case needs its own rig.
        HmcRig rig(c.keys);
        ASSERT_FALSE(rig.run(pe::kOpQueryFpm, 0, {0, 0, c.fn, 0, kBuffer}).error) << c.fn;
        EXPECT_EQ(rig.qword(kBuffer), c.q0) << c.fn;
        EXPECT_EQ(rig.qword(kBuffer + 8), c.q1) << c.fn;
        // Only the high half is compared here; the low half of these two qwords is left unchecked.
        EXPECT_EQ(rig.qword(kBuffer + 8 * 8) >> 32, 64u) << "the first block size";
        EXPECT_EQ(rig.qword(kBuffer + 8 * 10) >> 32, 128u) << "the second block size";
        EXPECT_EQ(rig.qword(kBuffer + 8 * 14), (c.fn < 16 ? 0x1000000u : 0x100000u) | 3ull << 32);
        EXPECT_EQ(rig.qword(kBuffer + 8 * 15), 8ull << 32 | 2u << 16 | (c.fn < 16 ? 64u : 4u))
            << "timer bucket, hash multiplier, CEQs";
    }
    HmcRig rig;
    ExpectFailed(rig.run(pe::kOpQueryFpm, 0, {0, 0, 47, 0, kBuffer}), pe::kMajorHmc, pe::kMinorBadFunction,
                 "function 47");
}

TEST(QuilloPeHmc, CommitPlacesTheAreasOnePageAfterAnother) {
    HmcRig rig;
    std::array<std::uint32_t, pe::kHmcTypes> counts{};
    // 128 objects in 64 KiB makes 512 bytes each, which puts the next area at 0x10000.
    counts[0] = 128; // 64 KiB
    counts[1] = 3;   // 384 bytes: the next area starts a page on
    counts[5] = 77;  // the engine's own: one object whatever is asked
    counts[14] = 1024;
    ASSERT_FALSE(rig.commit(0, counts).error);
    const pe::HmcPart::Committed* c = rig.part().committed(0);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->base[0], 0u);
    EXPECT_EQ(c->base[1], 0x10000u);
    // Area 1 ends at 0x10000 + 384 = 0x10180, and rounding up to the next 4 KiB page gives
    // 0x11000.
    EXPECT_EQ(c->base[2], 0x11000u);
    EXPECT_EQ(c->count[5], 1u);
    EXPECT_EQ(c->size[5], 8192u);
    EXPECT_EQ(c->base[14] % 0x1000, 0u);
    // The answer holds the base in units of 512 bytes in the high half and the count in the low
    // half: 0x10000 / 512 = 0x80, with 3 objects.
    EXPECT_EQ(rig.qword(kBuffer + 8 * 1), (0x10000ull / 512) << 32 | 3);
    EXPECT_EQ(rig.qword(kBuffer + 8 * 5) & 0xFFFFFFFF, 1u);
    // The request is kept as it was asked, 77, although only one object was committed.
    EXPECT_EQ(rig.part().lastCommitRequest()[5], 77u);

    counts[0] = 16385; // above the profile's QPs
    ExpectFailed(rig.commit(0, counts), pe::kMajorHmc, pe::kMinorOverLimit, "too many QPs");
    HmcRig small("pe_max_sds = 1");
    // Back within the QP limit, so that the SD limit is what makes this commit fail.
    counts[0] = 0;
    // 0x40000 entries of 8 bytes fill the 2 MiB of one SD by themselves, so the other areas push
    // the total into a second SD while the profile offers one.
    counts[14] = 0x40000; // 2 MiB of PBLEs beside the other areas
    ExpectFailed(small.commit(0, counts), pe::kMajorHmc, pe::kMinorOverLimit, "more SDs than offered");
}

TEST(QuilloPeHmc, SdUpdatesAreCheckedInStrictMode) {
    // The low bits of an SD entry are flags and a page count: bit 0 valid, bit 1 direct, and the
    // count from bit 2 up, so 0x800 is 512 << 2. The command word carries the SD index in its low
    // bits, below the command bits 15 and 31.
    const std::uint64_t paged = kPdTable | 0x800 | 1, direct = 0x200000 | 0x800 | 2 | 1;
    struct Case {
        const char* name;
        std::uint64_t cmd, data;
        bool lax, strict; // accepted
    } const cases[] = {
        {"paged SD 0", 0x80008000, paged, true, true},
        {"direct SD off a 2 MiB page", 0x80008000, (kPage & ~0xFFFull) | 0x800 | 3, true, false},
        {"direct SD 0", 0x80008000, direct, true, true},
        {"past the committed space", 0x80008001, paged, true, false},
        {"past the profile's SDs", 0x80008000 | 12, paged, false, false},
        {"without the command bits", 0x00000000, paged, true, false},
        {"a page count other than 512", 0x80008000, kPdTable | 1, true, false},
    };
    for (bool strict : {false, true}) {
        HmcRig rig(strict ? "pe_strict_hmc = true" : "");
        std::array<std::uint32_t, pe::kHmcTypes> counts{};
        // Eight QPs and the engine's own objects fit in SD 0, which makes index 1 lie past the
        // committed space. Index 12 is refused in both modes because the default profile has 12
        // SDs, 0 to 11.
        counts[0] = 8;
        ASSERT_FALSE(rig.commit(0, counts).error);
        for (const Case& c : cases) {
            const pe::CqpResult r = rig.run(pe::kOpUpdatePeSds, 0, {c.cmd, c.data});
            EXPECT_EQ(!r.error, strict ? c.strict : c.lax) << c.name << (strict ? " (strict)" : "");
        }
    }
}

TEST(QuilloPeHmc, StaticPagesResolveThroughTheSdAndPdTablesInStrictMode) {
    HmcRig rig("pe_strict_hmc = true");
    std::array<std::uint32_t, pe::kHmcTypes> counts{};
    counts[0] = 8; // one page
    ASSERT_FALSE(rig.commit(3, counts).error);
    const std::uint64_t fixed = rig.part().committed(3)->base[5]; // the engine's own page
    // Clears the whole table first, so that a page counts as backed only once the test has written
    // its entry.
    for (std::uint64_t i = 0; i < 512; ++i)
        rig.putQword(kPdTable + 8 * i, 0);
    // SD 0 programmed by the entry in the WQE and again by one through the SD buffer.
    rig.putQword(kBuffer, 0x80008000);
    rig.putQword(kBuffer + 8, kPdTable | 0x800 | 1);
    // Header value 1 announces one entry in the SD buffer. Qword 2 combines that buffer's address
    // with function 3 in its low bits, which are free because the buffer is page aligned.
    ASSERT_FALSE(rig.run(pe::kOpUpdatePeSds, 1, {0x80008000, kPdTable | 0x800 | 1, kBuffer | 3}).error);
    ASSERT_TRUE(rig.part().sds(3).count(0));
    ExpectFailed(rig.run(pe::kOpStaticHmcPages, 0, {0, 0, 3}), pe::kMajorHmc, pe::kMinorUnbacked, "no pages");
    rig.putQword(kPdTable, kPage | 1);
    ExpectFailed(rig.run(pe::kOpStaticHmcPages, 0, {0, 0, 3}), pe::kMajorHmc, pe::kMinorUnbacked,
                 "the fixed object's page missing");
    // The fixed object is 8192 bytes long and spans two pages, so two consecutive entries are
    // needed before the command can succeed.
    rig.putQword(kPdTable + 8 * (fixed / 0x1000), (kPage + 0x1000) | 1);
    rig.putQword(kPdTable + 8 * (fixed / 0x1000 + 1), (kPage + 0x2000) | 1);
    EXPECT_FALSE(rig.run(pe::kOpStaticHmcPages, 0, {0, 0, 3}).error);
    // The two refused attempts above are not counted as reports.
    EXPECT_EQ(rig.part().staticPagesReports(), 1u);
    // Offset 0x123 lies in page 0, whose entry names kPage; 0x5000 is page 5, whose entry is still
    // zero, so it resolves to nothing.
    EXPECT_EQ(rig.part().resolve(rig.engine(), 3, 0x123), kPage + 0x123);
    EXPECT_EQ(rig.part().resolve(rig.engine(), 3, 0x5000), std::nullopt);
    ExpectFailed(rig.run(pe::kOpStaticHmcPages, 0, {0, 0, 4}), pe::kMajorHmc, pe::kMinorBadFunction,
                 "nothing committed");
}

TEST(QuilloPeHmc, NetworkTablesKeepWhatTheyAreTold) {
    HmcRig rig;
    const std::uint64_t mac = 0x0011223344AAull;
    // The table index sits in the low header bits and the MAC in qword 2, its highest byte first
    // in the cache entry. Without the valid flag, the same opcode removes the entry, as the later
    // calls do.
    ASSERT_FALSE(rig.run(pe::kOpManageArp, 7 | pe::kArpEntryValid | pe::kArpPermanent, {0, 5, mac}).error);
    ASSERT_TRUE(rig.part().arpCache().count(7));
    EXPECT_EQ(rig.part().arpCache().at(7).mac,
              (std::array<std::uint8_t, 6>{0x00, 0x11, 0x22, 0x33, 0x44, 0xAA}));
    EXPECT_TRUE(rig.part().arpCache().at(7).permanent);
    EXPECT_EQ(rig.run(pe::kOpManageArp, 7 | pe::kArpQuery).retval, 1u);
    EXPECT_EQ(rig.run(pe::kOpManageArp, 8 | pe::kArpQuery).retval, 0u);
    EXPECT_FALSE(rig.run(pe::kOpManageArp, 7).error);
    ExpectFailed(rig.run(pe::kOpManageArp, 7), pe::kMajorTable, pe::kMinorBadIndex, "ARP entry gone");

    // Allocation hands out indices in ascending order from 0, and the loop uses up the table so
    // that the next request has to fail.
    for (std::uint32_t i = 0; i < pe::kLocalMacEntries; ++i)
        EXPECT_EQ(rig.run(pe::kOpAllocLocalMac, 0).retval, i);
    ExpectFailed(rig.run(pe::kOpAllocLocalMac, 0), pe::kMajorTable, pe::kMinorTableFull, "table full");
    EXPECT_FALSE(rig.run(pe::kOpManageLocalMac, 9 | pe::kLocalMacDelete).error);
    // Without the delete flag this is an add, which needs an index that is currently allocated;
    // entry 9 was just freed.
    ExpectFailed(rig.run(pe::kOpManageLocalMac, 9, {0, 0, 0, 0, mac}), pe::kMajorTable, pe::kMinorBadIndex,
                 "adding to a freed entry");
    // Entry 9 is the one free slot, so it has to be the index handed out again.
    EXPECT_EQ(rig.run(pe::kOpAllocLocalMac, 0).retval, 9u);

    EXPECT_FALSE(rig.run(pe::kOpManageApbvt, pe::kApbvtAdd, {0, 0, 0x1F90}).error);
    EXPECT_EQ(rig.part().apbvt().count(0x1F90), 1u);
    // Leaving out the add flag removes the port, so repeating the command finds nothing to remove
    // and fails.
    EXPECT_FALSE(rig.run(pe::kOpManageApbvt, 0, {0, 0, 0x1F90}).error);
    ExpectFailed(rig.run(pe::kOpManageApbvt, 0, {0, 0, 0x1F90}), pe::kMajorTable, pe::kMinorBadIndex,
                 "port gone");
}

} // namespace
} // namespace quillo_test
