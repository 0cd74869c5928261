// The circuit breaker: its filter over a set of registers, the g124's register block with its widths and
// feature bit, and the hub's window without the feature.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "gbe/gbe_cbreak.h"
#include "gbe/gbe_g124_model.h"
#include "gbe_fixture.h"

namespace gbe_cbreak_test {
namespace {

using gbetest::GbeMachine;
using hwasim::gbe::BreakerDrops;
using hwasim::gbe::GbeG124Breaker;

// The 52-byte IPv4/UDP test frame from 192.168.0.`source` to 192.168.0.`destination`.
std::vector<std::uint8_t> Frame(std::uint8_t source, std::uint8_t destination, std::uint16_t etherType = 0x0800) {
    // Bytes not set below stay 0, the IPv4 lengths and checksum and the UDP header among them, so
    // the frame carries only the fields these cases vary or need.
    std::vector<std::uint8_t> f(52, 0);
    for (int i = 0; i < 6; ++i)
        f[i] = 0xFF;
    f[12] = std::uint8_t(etherType >> 8);
    f[13] = std::uint8_t(etherType);
    // Version 4 with a header of five words: the IP header starts at byte 14, which puts the
    // source address at 26 and the destination at 30.
    f[14] = 0x45;
    f[23] = 17;
    const std::uint8_t net[3] = {192, 168, 0};
    for (int i = 0; i < 3; ++i) {
        // The three network octets are shared; the host octets go in after the loop, at 29 and 33.
        f[26 + i] = net[i];
        f[30 + i] = net[i];
    }
    f[29] = source;
    f[33] = destination;
    return f;
}

// Registers e0..e19 by (index, element); unset ones read 0.
struct Registers {
    std::map<std::pair<unsigned, unsigned>, std::uint32_t> values;
    // The returned reader holds a pointer to this object, so the Registers must outlive it; later
    // changes to `values` show through it.
    hwasim::gbe::BreakerRegister reader() const {
        return [this](unsigned index, unsigned element) {
            const auto it = values.find({index, element});
            return it != values.end() ? it->second : 0u;
        };
    }
};

// The test's first programming: drop what is sent to .101, and what is received from .100.
Registers FirstPass() {
    Registers r;
    r.values[{0, 0}] = 3;
    r.values[{4, 0}] = 0x00020205;
    r.values[{6, 0}] = 0xC0A80065;
    r.values[{7, 0}] = 32;
    r.values[{12, 0}] = 0x00010205;
    r.values[{14, 0}] = 0xC0A80064;
    r.values[{15, 0}] = 32;
    return r;
}

TEST(GbeCircuitBreakerFilter, DropsAndPassesByTheProgrammedAddresses) {
    struct Case {
        const char* what;
        void (*change)(Registers&);
        bool transmit;
        std::uint8_t source, destination;
        std::uint16_t etherType;
        bool drops;
    };
    // A null `change` runs the first programming as it stands. The altered cases each clear one
    // bit: bit 1 of register 0 turns the breaker off, bit 2 of a rule's control makes it pass, bit
    // 0 makes it invalid. With a /24 prefix, .7 matches the rule for .101 because only 192.168.0
    // is compared.
    const Case cases[] = {
        {"sent to .101", nullptr, true, 127, 101, 0x0800, true},
        {"sent to .127", nullptr, true, 100, 127, 0x0800, false},
        {"received from .100", nullptr, false, 100, 127, 0x0800, true},
        {"received from .127", nullptr, false, 127, 101, 0x0800, false},
        {"not IPv4", nullptr, true, 127, 101, 0x86DD, false},
        {"breaker off", [](Registers& r) { r.values[{0, 0}] = 1; }, true, 127, 101, 0x0800, false},
        {"second pass passes", [](Registers& r) { r.values[{4, 0}] = 0x00020201; }, true, 127, 101, 0x0800, false},
        {"rule not valid", [](Registers& r) { r.values[{4, 0}] = 0x00020204; }, true, 127, 101, 0x0800, false},
        {"a /24 prefix", [](Registers& r) { r.values[{7, 0}] = 24; }, true, 100, 7, 0x0800, true},
        {"a later rule", [](Registers& r) {
             // Rule 0 is emptied and rule 30 takes its place, so the drop shows that the search
             // goes on past invalid entries.
             r.values[{4, 0}] = 0;
             r.values[{4, 30}] = 0x00020205;
             r.values[{6, 30}] = 0xC0A80065;
             r.values[{7, 30}] = 32;
         }, true, 1, 101, 0x0800, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Built afresh for each case, so one case's change cannot leak into the next.
        Registers r = FirstPass();
        if (c.change)
            c.change(r);
        EXPECT_EQ(BreakerDrops(r.reader(), c.transmit, Frame(c.source, c.destination, c.etherType)), c.drops);
    }
}

TEST(GbeG124Breaker, RegistersKeepTheirWidthsAndTheFeatureBitGatesTheControl) {
    GbeMachine g("gbe-g124", "chip = \"g124\"");
    ASSERT_TRUE(g.m);
    struct Width {
        // `kept` masks the bits that hold a write, `ones` those that read 1 whatever is written.
        // For 0xA87C, writing 0x55555555 reads back 0x4 | 1 = 0x5, and 0xAAAAAAAA reads 0xA | 1 =
        // 0xB.
        std::uint32_t offset, kept, ones;
    };
    const Width widths[] = {
        {0xA000, 0x3, 0},        {0xA040, 0x1003, 0},     {0xA0BC, 0x1003, 0}, {0xA0C0, 0xFFFFFFFF, 0},
        {0xA800, 0x0303037F, 0}, {0xA87C, 0xE, 1},        {0xA8C0, 0xFFFFFFFF, 0}, {0xA940, 0x8000003F, 0},
        {0xAA40, 0xFF, 0},       {0xAAC0, 0x3F, 0},       {0xAB40, 0xFFF, 0},  {0xAC00, 0x0303037F, 0},
        {0xAC7C, 0xE, 1},        {0xAD40, 0x8000003F, 0}, {0xAE40, 0xFF, 0},   {0xAEC0, 0x3F, 0},
        {0xAF40, 0xFFF, 0},
    };
    for (const Width& w : widths) {
        SCOPED_TRACE(w.offset);
        // The two patterns are complements, so each bit is written both as 1 and as 0.
        g.wr(w.offset, 0x55555555);
        EXPECT_EQ(g.rd(w.offset), (0x55555555u & w.kept) | w.ones);
        g.wr(w.offset, 0xAAAAAAAA);
        EXPECT_EQ(g.rd(w.offset), (0xAAAAAAAAu & w.kept) | w.ones);
    }
    EXPECT_EQ(g.rd(GbeG124Breaker::kFeature), GbeG124Breaker::kFeatureBit);

    GbeMachine without("gbe-g124", "chip = \"g124\"\ncb_feature = false");
    ASSERT_TRUE(without.m);
    EXPECT_EQ(without.rd(GbeG124Breaker::kFeature), 0u);
    // 3 fits the bits 0xA000 keeps with the feature present, so reading 0 means the write was
    // dropped, not masked.
    without.wr(0xA000, 3);
    EXPECT_EQ(without.rd(0xA000), 0u);
}

TEST(GbeCircuitBreaker, WithoutTheFeatureNoFilterRegisterKeepsAWrite) {
    for (bool present : {true, false}) {
        SCOPED_TRACE(present);
        GbeMachine g("gbe-hub", std::string("cb_present = ") + (present ? "true" : "false"));
        ASSERT_TRUE(g.m);
        // 0x5B60 is written last, with the register number 0x1000 and the data already in place,
        // and simulated time passes before the result is checked. The run with the breaker present
        // proves the sequence works, which gives the 0 in the other run its meaning.
        g.wr(0x5B64, 0x1000);
        g.wr(0x5B6C, 3);
        g.wr(0x5B60, 3);
        g.advanceUs(10);
        EXPECT_EQ(g.hub().circuitBreaker().filterRegister(0x1000), present ? 3u : 0u);
    }
}

} // namespace
} // namespace gbe_cbreak_test
