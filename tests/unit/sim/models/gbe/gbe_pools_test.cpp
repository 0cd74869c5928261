// Receive pools of the g124-class models: Vqpool steering by receive address (pool numbers on the g124,
// pool masks from the g125 on, the entries beyond 16), the g125's DCE traffic-class steering, the two
// faulty forms and the EtherType filters winning over both.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "gbe_fixture.h"
#include "gbe/gbe_mac.h"
#include "gbe/gbe_pools.h"
#include "hwasim/wire.h"

using namespace gbetest;
using namespace hwasim::gbe;

namespace poolstest {

constexpr std::uint64_t kMem = 0x40000000;
constexpr std::uint32_t kRing = 4;
constexpr AdvancedRxRings kRings{kMem, kRing};
constexpr std::uint32_t kRahValid = 1u << 31;
constexpr std::uint32_t kMrqc = 0x5818;

using Bytes = std::vector<std::uint8_t>;
using Address = std::array<std::uint8_t, 6>;

// A g124-class port with a ring of four advanced descriptors on each receive queue (up to 8) and the
// unicast filter open, so that a frame no entry claims still lands (on queue 0).
struct PoolRig {
    GbeMachine g;
    unsigned queues;
    std::vector<std::uint32_t> heads;

    explicit PoolRig(const char* chip, const std::string& keys = "")
        : g("gbe-g124", std::string("chip = \"") + chip + "\"\n" + keys),
          queues(std::string(chip) == "g124" ? 4 : 8), heads(queues, 0) {
        kRings.open(g, queues);
    }

    // Receive-address entry i: the address, valid, with the pool field (RAH bits 25:18) given.
    void entry(unsigned i, const Address& a, std::uint32_t poolField) {
        g.wr(reg::RalOf(i), std::uint32_t(a[0]) | std::uint32_t(a[1]) << 8 | std::uint32_t(a[2]) << 16 |
                                std::uint32_t(a[3]) << 24);
        g.wr(reg::RahOf(i), std::uint32_t(a[4]) | std::uint32_t(a[5]) << 8 | poolField << 18 | kRahValid);
    }

    // Delivers a frame as from the wire: the queue whose ring took it, -1 when none did.
    int receive(const Bytes& frame) {
        Mac().dma().frameArrived(hwasim::WithFcs(frame));
        int landed = -1;
        for (unsigned n = 0; n < queues; ++n) {
            const std::uint32_t head = g.rd(reg::RxQueueBlock(n) + 0x10);
            if (head == heads[n])
                continue;
            kRings.arm(g, n, heads[n]);
            g.wr(reg::RxQueueBlock(n) + 0x18, heads[n]);
            heads[n] = head;
            landed = int(n);
        }
        return landed;
    }
    GbeMacModel& Mac() { return dynamic_cast<GbeMacModel&>(*g.m->model(kBdf)); }
};

Address PoolAddress(unsigned i) {
    return {0x02, 0xAA, std::uint8_t(0x10 + i), 0x12, 0x34, 0x56};
}

// A frame to `to`, with an 802.1Q tag when `tag` is given, or EtherType `etherType`.
Bytes Frame(const Address& to, int tag = -1, std::uint16_t etherType = 0x0800) {
    Bytes f(to.begin(), to.end());
    f.insert(f.end(), {0x00, 0xAA, 0x00, 0x00, 0x00, 0x02});
    if (tag >= 0)
        f.insert(f.end(), {0x81, 0x00, std::uint8_t(tag >> 8), std::uint8_t(tag)});
    f.insert(f.end(), {std::uint8_t(etherType >> 8), std::uint8_t(etherType)});
    f.resize(64, 0);
    return f;
}

// Entries 0 to count-1 programmed with pool i mod pools, as the family's pool switch does.
void ProgramPools(PoolRig& r, unsigned count, unsigned pools, bool mask) {
    for (unsigned i = 0; i < count; ++i)
        r.entry(i, PoolAddress(i), mask ? 1u << (i % pools) : i % pools);
}

} // namespace poolstest

using namespace poolstest;

TEST(GbePools, VqpoolSteersEachEntrysFramesToItsPoolsQueue) {
    const struct {
        const char* chip;
        unsigned entries, pools;
        bool mask;
    } chips[] = {{"g124", 16, 4, false}, {"g125", 24, 8, true}, {"g126", 24, 8, true}, {"g127", 32, 8, true}};
    for (const auto& c : chips) {
        SCOPED_TRACE(c.chip);
        PoolRig r(c.chip);
        ProgramPools(r, c.entries, c.pools, c.mask);
        r.g.wr(kMrqc, 3);
        for (unsigned i = 0; i < c.entries; ++i)
            EXPECT_EQ(r.receive(Frame(PoolAddress(i))), int(i % c.pools)) << "entry " << i;
        // An address no entry holds stays on queue 0, as does every frame with the pools off.
        EXPECT_EQ(r.receive(Frame(PoolAddress(40))), 0);
        r.g.wr(kMrqc, 0);
        EXPECT_EQ(r.receive(Frame(PoolAddress(3))), 0);
    }
}

// The g124 has 16 entries: an address written where a later chip's entry 16 sits claims no pool.
TEST(GbePools, EntriesBeyondTheChipsCountClaimNothing) {
    PoolRig r("g124");
    r.entry(16, PoolAddress(16), 3);
    r.g.wr(kMrqc, 3);
    EXPECT_EQ(r.receive(Frame(PoolAddress(16))), 0);
    // A pool mask of several pools counts by its lowest pool; an entry without valid bit claims none.
    PoolRig later("g126");
    later.entry(17, PoolAddress(17), 0x28); // pools 3 and 5
    later.g.wr(reg::RahOf(18), 0x5634u | 1u << 20);
    later.g.wr(reg::RalOf(18), 0x12'22'AA'02u);
    later.g.wr(kMrqc, 3);
    EXPECT_EQ(later.g.rd(reg::RahOf(17)) >> 18 & 0xFF, 0x28u) << "entries 16 on are registers of their own";
    EXPECT_EQ(later.receive(Frame(PoolAddress(17))), 3);
    EXPECT_EQ(later.receive(Frame(PoolAddress(18))), 0);
}

TEST(GbePools, VqpoolFaultPutsFramesOnTheNextPoolsQueue) {
    PoolRig r("g126", "vqpool_fault = true\n");
    ProgramPools(r, 8, 8, true);
    r.g.wr(kMrqc, 3);
    EXPECT_EQ(r.receive(Frame(PoolAddress(0))), 1);
    EXPECT_EQ(r.receive(Frame(PoolAddress(3))), 4);
    EXPECT_EQ(r.receive(Frame(PoolAddress(7))), 0);
}

TEST(GbePools, DceSteersTrafficClassesByPriority) {
    PoolRig r("g125");
    r.g.wr(kMrqc, 1);
    const Address own = PoolAddress(0);
    const struct {
        int tag;
        int queue;
    } cases[] = {{0x0001, 0}, {0x2001, 2}, {0xA001, 2} /* priority 5: the highest class */, {-1, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(r.receive(Frame(own, c.tag)), c.queue) << std::hex << c.tag;

    // Faulty form: the priority is ignored.
    r.Mac().dma().pools().knobs().dceFault = true;
    EXPECT_EQ(r.receive(Frame(own, 0x2001)), 0);

    // The g126 has no arbiter: the same mode steers nothing.
    PoolRig later("g126");
    later.g.wr(kMrqc, 1);
    EXPECT_EQ(later.receive(Frame(own, 0x2001)), 0);
}

// An EtherType filter steering the frame still wins over its pool and its traffic class.
TEST(GbePools, EtherTypeFiltersWinOverPoolsAndClasses) {
    PoolRig r("g125");
    ProgramPools(r, 8, 8, true);
    r.g.wr(0x5CB0, 0x88F7u | 5u << 16 | 1u << 26 | 1u << 31); // EtherType 0x88F7 to queue 5
    r.g.wr(kMrqc, 3);
    EXPECT_EQ(r.receive(Frame(PoolAddress(2), -1, 0x88F7)), 5);
    EXPECT_EQ(r.receive(Frame(PoolAddress(2))), 2);
    r.g.wr(kMrqc, 1);
    EXPECT_EQ(r.receive(Frame(PoolAddress(2), 0x2001, 0x88F7)), 5);
    EXPECT_EQ(r.receive(Frame(PoolAddress(2), 0x2001)), 2);
}
