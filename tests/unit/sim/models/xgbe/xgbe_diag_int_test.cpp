// The 10-gigabit model's interrupt causes and their messages: EICS, EICR read to clear, the EIMS/EIMC
// mask, MSI when MSI-X is off, one vector per cause in the MSI-X mode, auto-clear, a masked vector that
// pends (PBACL, the pending-bit array) and sends when unmasked, and the lost-vector fault.
#include <gtest/gtest.h>

#include <string>

#include "hwasim/config_space.h"
#include "hwasim/machine.h"
#include "test_machine.h"
#include "xgbe/xgbe.h"

namespace {

using hwasim::Bdf;

// The same address as the text IntRig gives its function; configuration accesses, the model lookup
// and takeInterrupts all go by it.
constexpr Bdf kBdf{0, 3, 0, 0};
constexpr std::uint64_t kTargets = 0x40000000; // machine RAM; vector n writes at + 4n
constexpr std::uint32_t kEicr = 0x800, kEics = 0x808, kEiac = 0x810, kEims = 0x880, kEimc = 0x888;
constexpr std::uint32_t kGpie = 0x898, kPbacl = 0x11068;
constexpr std::uint32_t kGpieMsixMode = 0x10, kGpiePba = 0x80000000u;

// One board with a single function. Registers go through BAR 0 and the vector table through a
// second BAR, while messages land in machine RAM, where Target reads them back. The newline after
// the chip setting lets extra keys follow as lines of their own.
struct IntRig {
    explicit IntRig(const std::string& chip, const std::string& keys = "")
        : board(kestrup_test::Board{
              "xgbe",
              "",
              {kestrup_test::ModelFunction("xgbe", "0000:03:00.0", "chip = \"" + chip + "\"\n" + keys)}}),
          t101(chip == "t101") {}
    hwasim::Machine& m() { return board.machine(); }
    std::uint32_t rd(std::uint32_t offset) {
        return std::uint32_t(m().physRead(board.barBase(0, 0) + offset, 4));
    }
    void wr(std::uint32_t offset, std::uint32_t value) {
        m().physWrite(board.barBase(0, 0) + offset, 4, value);
    }
    hwasim::xgbe::XgbeModel& Model() { return dynamic_cast<hwasim::xgbe::XgbeModel&>(*m().model(kBdf)); }
    // Walks the capability list from the pointer at 0x34, where each entry holds its id and then
    // the offset of the next. The low two bits of a pointer are masked off. Gives 0 when the list
    // ends without the id, which the tests use to show a capability is absent.
    std::uint16_t cap(std::uint8_t id) {
        std::uint16_t at = m().configRead(kBdf, 0x34, 1) & 0xFC;
        while (at != 0 && m().configRead(kBdf, at, 1) != id)
            at = m().configRead(kBdf, at + 1, 1) & 0xFC;
        return at;
    }
    std::uint64_t msixBar() { return board.barBase(0, t101 ? 2 : 1); }
    void EnableMsix(bool functionMask = false) {
        // Bit 15 enables MSI-X and bit 14 masks the whole function. Both are written each time, so
        // a later call without the argument also lifts the function mask.
        m().configWrite(kBdf, cap(hwasim::cap::kMsix) + 2, 2, 0x8000 | (functionMask ? 0x4000 : 0));
    }
    // Vector v's entry: its target in RAM, data the inverted bit, masked or not; the target cleared.
    void Entry(unsigned v, bool masked) {
        // An entry is 16 bytes: address low, address high, data, control. For vector 2 the data is
        // 0xFFFFFFFB, never 0, so a message that arrived can't be taken for the cleared target.
        const std::uint64_t at = msixBar() + 16 * v;
        m().physWrite(at, 4, kTargets + 4 * v);
        m().physWrite(at + 4, 4, 0);
        m().physWrite(at + 8, 4, ~(1u << v));
        m().physWrite(at + 12, 4, masked ? 1 : 0);
        m().physWrite(kTargets + 4 * v, 4, 0);
    }
    void Unmask(unsigned v) { m().physWrite(msixBar() + 16 * v + 12, 4, 0); }
    std::uint32_t Target(unsigned v) { return std::uint32_t(m().physRead(kTargets + 4 * v, 4)); }
    // First dword of the pending-bit array, bit v for vector v, so it covers vectors 0 to 31.
    std::uint32_t Pba() { return std::uint32_t(m().physRead(msixBar() + 0x2000, 4)); }

    kestrup_test::BoardMachine board;
    bool t101;
};

TEST(XgbeInterrupts, CausesLatchInEicrAndOnlyUnmaskedOnesSignal) {
    IntRig r("t102");
    r.wr(kEics, 0x00000005);
    EXPECT_EQ(r.rd(kEics), 0u);
    EXPECT_TRUE(r.m().takeInterrupts(kBdf).empty()) << "masked causes signal nothing";
    // Ones written to EIMS add to the mask, so the two writes leave 0x00010001. Only bit 0 is also
    // latched, hence one interrupt below.
    r.wr(kEims, 0x00000001);
    r.wr(kEims, 0x00010000);
    EXPECT_EQ(r.rd(kEims), 0x00010001u);
    // Unmasking a cause already latched signals it.
    EXPECT_EQ(r.m().takeInterrupts(kBdf).size(), 1u);
    r.wr(kEimc, 0x00000001);
    EXPECT_EQ(r.rd(kEims), 0x00010000u);
    EXPECT_EQ(r.rd(kEimc), 0u);
    // Bit 2 was never unmasked yet is latched: the mask holds back the signal, not the cause.
    EXPECT_EQ(r.rd(kEicr), 0x00000005u);
    EXPECT_EQ(r.rd(kEicr), 0u) << "read to clear";
    r.wr(kEics, 0x00000006);
    r.wr(kEicr, 0x00000002); // written ones clear
    EXPECT_EQ(r.rd(kEicr), 0x00000004u);
}

TEST(XgbeInterrupts, MsiWritesItsMessageWhileMsixIsOff) {
    IntRig r("t104");
    const std::uint16_t msi = r.cap(hwasim::cap::kMsi);
    ASSERT_EQ(msi, 0xD0);
    r.m().configWrite(kBdf, msi + 4, 4, std::uint32_t(kTargets));
    r.m().configWrite(kBdf, msi + 8, 4, 0);
    r.m().configWrite(kBdf, msi + 12, 2, 0xBEEF);
    // The enable bit goes last, once address and data are in place.
    r.m().configWrite(kBdf, msi + 2, 2, 0x0001);
    r.m().physWrite(kTargets, 4, 0);
    r.wr(kEims, 0x00040000);
    r.wr(kEics, 0x00040000);
    EXPECT_EQ(r.m().physRead(kTargets, 2), 0xBEEFu);
    const std::vector<hwasim::InterruptRecord> seen = r.m().takeInterrupts(kBdf);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].kind, hwasim::InterruptKind::Msi);

    // Without the setting the PF has no MSI capability; a VF never has one.
    EXPECT_EQ(IntRig("t102", "msi = false\n").cap(hwasim::cap::kMsi), 0);
    EXPECT_EQ(IntRig("t104_vf").cap(hwasim::cap::kMsi), 0);
}

TEST(XgbeInterrupts, MsixSendsOneVectorPerCauseAndAutoClearsWhatEiacNames) {
    for (const char* chip : {"t101", "t102", "t105"}) {
        IntRig r(chip);
        for (unsigned v = 0; v < 4; v++)
            r.Entry(v, false);
        r.EnableMsix();
        r.wr(kGpie, kGpieMsixMode);
        r.wr(kEims, 0xF);
        r.wr(kEiac, 0x4);
        // Causes 1 and 2 go to vectors 1 and 2. EIAC names only bit 2, so 0x6 leaves 0x2 in EICR,
        // and vector 0 stays silent though unmasked.
        r.wr(kEics, 0x6);
        EXPECT_EQ(r.Target(0), 0u) << chip;
        EXPECT_EQ(r.Target(1), ~0x2u) << chip;
        EXPECT_EQ(r.Target(2), ~0x4u) << chip;
        EXPECT_EQ(r.rd(kEicr), 0x2u) << chip << ": bit 2 auto-cleared";
        EXPECT_EQ(r.Model().msix().sent(1), 1u);
    }
}

TEST(XgbeInterrupts, WithoutTheMsixModeEveryCauseBelongsToVectorZero) {
    IntRig r("t102");
    r.Entry(0, false);
    r.Entry(3, false);
    r.EnableMsix();
    // GPIE is left alone here, so cause 3 arrives with vector 0's data and vector 3's target stays
    // 0.
    r.wr(kEims, 0x8);
    r.wr(kEics, 0x8);
    EXPECT_EQ(r.Target(0), ~0x1u);
    EXPECT_EQ(r.Target(3), 0u);
}

TEST(XgbeInterrupts, AMaskedVectorPendsAndSendsWhenUnmasked) {
    IntRig r("t102");
    r.Entry(5, true);
    r.EnableMsix();
    r.wr(kGpie, kGpieMsixMode | kGpiePba);
    r.wr(kEims, 0x20);
    r.wr(kEiac, 0x20);
    r.wr(kEics, 0x20);
    // Nothing is sent while the entry is masked; the vector shows in both PBACL and the
    // pending-bit array instead.
    EXPECT_EQ(r.Target(5), 0u);
    EXPECT_EQ(r.rd(kPbacl), 0x20u);
    EXPECT_EQ(r.Pba(), 0x20u);
    r.wr(kPbacl, 0); // read only
    EXPECT_EQ(r.rd(kPbacl), 0x20u);
    r.Unmask(5);
    EXPECT_EQ(r.Target(5), ~0x20u);
    EXPECT_EQ(r.rd(kPbacl), 0u);
    EXPECT_EQ(r.rd(kEicr), 0u) << "auto-cleared when the pending message went out";

    // A function mask holds every vector until the configuration write that lifts it.
    r.Entry(6, false);
    r.EnableMsix(true);
    r.wr(kEims, 0x40);
    r.wr(kEics, 0x40);
    EXPECT_EQ(r.Target(6), 0u);
    EXPECT_EQ(r.Pba(), 0x40u);
    // Entry 6 itself was never masked, so this write alone releases the message.
    r.EnableMsix(false);
    EXPECT_EQ(r.Target(6), ~0x40u);

    // PBACL shows nothing without GPIE bit 31, and nothing on the t101, which has no such register.
    IntRig t101("t101");
    t101.Entry(1, true);
    t101.EnableMsix();
    t101.wr(kGpie, kGpieMsixMode | kGpiePba);
    t101.wr(kEims, 0x2);
    t101.wr(kEics, 0x2);
    // The vector does pend, so the 0 from PBACL below isn't for want of a pending vector.
    EXPECT_EQ(t101.Pba(), 0x2u);
    EXPECT_EQ(t101.rd(kPbacl), 0u);
}

TEST(XgbeInterrupts, TableSizeAndLostVectorSettings) {
    IntRig r("t102", "msix_vectors = 3\nmsix_lost_vector = 1\n");
    // The table size field holds the count less one, so 3 vectors read as 2.
    EXPECT_EQ(r.m().configRead(kBdf, r.cap(hwasim::cap::kMsix) + 2, 2) & 0x7FF, 2u);
    EXPECT_EQ(r.m().configRead(kBdf, 0x72, 2), 2u);
    for (unsigned v = 0; v < 3; v++)
        r.Entry(v, false);
    r.EnableMsix();
    r.wr(kGpie, kGpieMsixMode | kGpiePba);
    r.wr(kEiac, 0xF);
    r.wr(kEims, 0xF);
    r.wr(kEics, 0xF); // vector 3 is not in the table
    EXPECT_EQ(r.Target(0), ~0x1u);
    EXPECT_EQ(r.Target(1), 0u) << "the lost vector";
    EXPECT_EQ(r.Target(2), ~0x4u);
    EXPECT_EQ(r.rd(kPbacl), 0u);
    // Vectors 0 and 2 were sent, clearing 0x5 of 0xF. Bit 1 stays because its vector was lost and
    // bit 3 because it has no entry; neither is left pending.
    EXPECT_EQ(r.rd(kEicr), 0xAu) << "only the sent vectors' causes auto-clear";
}

TEST(XgbeInterrupts, ADeviceResetDropsPendingVectors) {
    IntRig r("t104");
    r.Entry(2, true);
    r.EnableMsix();
    r.wr(kGpie, kGpieMsixMode | kGpiePba);
    r.wr(kEims, 0x4);
    r.wr(kEics, 0x4);
    EXPECT_EQ(r.Pba(), 0x4u);
    // Bit 26 of the register at 0 resets the device, which also clears the EIMS mask.
    r.wr(0x0, 1u << 26);
    EXPECT_EQ(r.Pba(), 0u);
    EXPECT_EQ(r.rd(kEims), 0u);
    // Unmasking would send a vector still pending, so the empty target shows the reset dropped the
    // message itself.
    r.Unmask(2);
    EXPECT_EQ(r.Target(2), 0u);
}

} // namespace
