// The "quillo" firmware's autoload of the registers at a global reset (and at no other) and its admin-queue
// loopback echo.
#include <map>
#include <string>
#include <vector>

#include "hwatypes.h"
#include "quillo_board.h"
#include "quillo_rig.h"

namespace {

using namespace quillo_test;

constexpr std::uint32_t kSingle = 0x3FF000, kBlock = 0x3FF400, kWrapped = 0x3FF100;

// Word 0x3B points at 0x100: a single register, a block of two registers 0x80 apart, and a record whose
// register lies beyond the register space (it would land on kWrapped if the offset were cut to fit).
std::vector<std::uint8_t> AutoloadFlash() {
    std::vector<std::uint16_t> s;
    auto header = [&](std::uint32_t reg, std::uint32_t type, std::uint16_t w) {
        const std::uint32_t v = reg << 4 | type;
        s.insert(s.end(), {std::uint16_t(v), std::uint16_t(v >> 16), w});
    };
    header(kSingle, 1, 0x5678);
    s.push_back(0x1234);
    header(kBlock, 2, 2 << 5 | 2 << 3);
    s.insert(s.end(), {0x0001, 0xAAAA, 0x0002, 0xBBBB});
    header(QuilloModel::kRegisterSpace + kWrapped, 1, 0xDEAD);
    s.push_back(0xBEEF);
    std::map<u32, u16> words{{0x3B, 0x100}, {0x100, std::uint16_t(s.size() + 1)}};
    for (std::size_t i = 0; i < s.size(); ++i)
        words[0x101 + std::uint32_t(i)] = s[i];
    return kestrup_test::QuilloFlashWith(words);
}

TEST(QuilloDiagFirmware, AGlobalResetAppliesTheAutoloadStructureAndACoreResetDoesNot) {
    const std::vector<std::uint8_t> flash = AutoloadFlash();
    struct Case {
        std::string keys;
        std::uint32_t trigger;
        std::uint32_t single, block0, block1;
    };
    for (const Case& c : {Case{"", 1, 0, 0, 0}, Case{"", 2, 0x12345678, 0xAAAA0001, 0xBBBB0002},
                          Case{"autoload_skip = 1", 2, 0, 0xAAAA0001, 0xBBBB0002}}) {
        SCOPED_TRACE(c.keys + " trigger " + std::to_string(c.trigger));
        QuilloRig rig(QuilloRig::Make("reset_delay = 0\n" + c.keys, &flash));
        EXPECT_EQ(rig.rd(kSingle), 0u) << "applied at power-on";
        rig.wr(reg::kResetTrigger, c.trigger);
        rig.advanceUs(1000000);
        EXPECT_EQ(rig.rd(kSingle), c.single);
        EXPECT_EQ(rig.rd(kBlock), c.block0);
        EXPECT_EQ(rig.rd(kBlock + 0x80), c.block1);
        EXPECT_EQ(rig.rd(kWrapped), 0u);
    }
}

TEST(QuilloDiagFirmware, TheLoopbackCommandComesBackAsAnEventWithItsCookie) {
    QuilloRig rig;
    rig.program(AqSet::Tools);
    Descriptor d = Command(aq::kAqLoopback);
    Put32(d, aq::kCookieHigh, 0xAABBCCDD);
    Put32(d, aq::kCookieLow, 2);
    EXPECT_EQ(rig.retval(AqSet::Tools, d), 0);
    ASSERT_EQ(rig.receiveHead(AqSet::Tools), 1u);
    const Descriptor event = rig.event(AqSet::Tools, 0);
    EXPECT_EQ(Get16(event, 2), aq::kAqLoopback);
    EXPECT_EQ(Get16(event, 6), 0);
    EXPECT_EQ(Get32(event, aq::kCookieHigh), 0xAABBCCDDu);
    EXPECT_EQ(Get32(event, aq::kCookieLow), 2u);
}

} // namespace
