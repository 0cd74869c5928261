// The gigabit cable tests through the real binding on the gigabit profiles: the cable-quality grading,
// the TDR test handlers, the register TDR of the m88, qnv and qox PHYs and the qrd PHYs' standby TDR,
// measured on the port's simulated cable.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "device_api.h"
#include "device_i.h"
#include "diag_nodes.h"
#include "gbe/gbe_mac.h"
#include "gbe/gbe_phy.h"
#include "gbe/gbe_tdr.h"
#include "gbe_profiles.h"
#include "hwaprim.h"
#include "hwasim/machine.h"
#include "module0/diag/kelto_cable.h"
#include "module0/kelto_i.h"
#include "tevoapi.h"
#include "tevodiag_cable.h"

namespace ktdr {

using hwasim::gbe::CablePairState;
using hwasim::gbe::GbeCable;
using kestrup_test::DiagNodes;

// A quality measurement returns this when it got no valid result; a fault it did find returns 0
// and shows in the record. _TevoKeltoTdrTest and _TevoQefTestTdr also return it for a found fault
// such as an open pair.
constexpr HWA_STATUS kCableFailure = 0xC86B6010u;
// The m88 test handler returns this for a short on pair 2, while the same short on pair 0 alone
// still passes.
constexpr HWA_STATUS kCableNotFound = 0x486B7003u;
// The m88 test handler returns this when the caller's stop flag is nonzero and only pair 0 has a
// problem.
constexpr HWA_STATUS kOperatorTermination = 0x486B6004u;

// One port of a gigabit profile (with extra [[pci]] keys), its node opened for transmit/receive through
// the binding alone.
class TdrPort {
  public:
    // When nodes_ is not ok, node_ stays null, so a test must check the port with KTDR_OPEN before
    // it uses anything else. Passing other flags opens the same profile with different access,
    // which the binding test uses to lose the cable handlers.
    explicit TdrPort(const std::string& profile, const std::string& keys = "",
                     u32 flags = kestrup_test::kGbeProfileFlags)
        : nodes_(Ports(profile, keys)) {
        if (nodes_.ok()) {
            nodes_.UseBindingAlone();
            node_ = nodes_.Open(0, flags);
        }
    }
    TEVO_ADAPTER_NODE* node() const { return node_; }
    std::string error() const { return nodes_.error(); }
    // The cast to a reference throws std::bad_cast if the port's model is of another class, so a
    // wrong profile cannot go on with a null model.
    hwasim::gbe::GbeMacModel& model() {
        return dynamic_cast<hwasim::gbe::GbeMacModel&>(*DiagNodes::Machine().model(nodes_.Port(0)));
    }
    // This is a reference into the live model: a pair or fault set through it holds for every
    // later measurement on the port until the test clears it.
    GbeCable& cable() { return model().phyKnobs().cable; }
    // Dereferences node_ without a check, so it may only be called after KTDR_OPEN. An adapter
    // with no interface reads as type 0.
    u32 phyType() const {
        const HWA_KELTO_ADAPTER_INTERFACE* iface =
            _HwaKeltoGetInterface(_HwaHandleToAdapterStructure(node_->AdapterHandle));
        return iface != nullptr ? static_cast<u32>(iface->Hw.phy.type) : 0;
    }
    // Virtual milliseconds a call takes.
    template <class F> u64 TimedMs(F&& f) {
        // Both stamps come from the simulated clock, so waits of many seconds can be checked
        // without spending them. The division drops any part of a millisecond.
        const u64 before = HwaGetTimeStamp();
        f();
        return (HwaGetTimeStamp() - before) / HwaGetTimeStampsPerMillisecond();
    }

  private:
    static std::vector<kestrup_test::DiagPort> Ports(const std::string& profile, const std::string& keys) {
        const kestrup_test::GbeProfile* p = kestrup_test::FindGbeProfile(profile);
        // An unknown profile name gives an empty port list instead of a null dereference.
        if (p == nullptr) {
            return {};
        }
        kestrup_test::DiagPort port = kestrup_test::GbeProfilePort(*p);
        // The extra keys go on a line of their own after the profile's keys; without the newline
        // the last key and the first extra one would run together.
        port.keys += (port.keys.empty() ? "" : "\n") + keys;
        return {port};
    }
    DiagNodes nodes_;
    TEVO_ADAPTER_NODE* node_ = nullptr;
};

// ASSERT_NE returns from the enclosing function, so this fits only functions returning void, and
// within a loop it ends the whole test and not just the current case.
#define KTDR_OPEN(port) ASSERT_NE((port).node(), nullptr) << (port).error()

// The start value 0xEEEE is no grade, so a routine that forgets to write the value is caught by
// the checks for 0, 5 or 9.
struct Measured {
    HWA_STATUS status = 0;
    u32 value = 0xEEEE;
    TEVO_CABLE_QUALITY_RESULT record{};
};

Measured Measure(TEVO_ADAPTER_NODE* node) {
    Measured m;
    // The record is filled with 0xEE so that a field expected to be 0, such as the distance of a
    // good cable, passes only if the routine wrote it.
    std::memset(&m.record, 0xEE, sizeof m.record);
    m.status = TevoGetCableQuality(node, &m.value, &m.record);
    return m;
}

// ---- grading ---------------------------------------------------------------------------------------------

TEST(KtdrGrading, PairWordsDistancesAndTheNearestFault) {
    // Count 64 is also the low part of the pair word 0x2040, which is why a short with that word
    // is expected at 22 m below.
    EXPECT_EQ(_TevoCableDistanceFromCount(64, TEVO_TDR_OFFSET_M88), 22u);
    EXPECT_EQ(_TevoCableDistanceFromCount(16, TEVO_TDR_OFFSET_M88), 0u) << "the formula goes negative";
    // The same count of 16 gives 4 m here and 0 m above: the offset depends on the PHY, so a
    // caller passing the wrong one shifts its distances.
    EXPECT_EQ(_TevoCableDistanceFromCount(16, TEVO_TDR_OFFSET_88EC022), 4u);

    struct Case {
        const char* name;
        u32 words[4];
        HWA_STATUS status;
        u32 kind, distance, count, value;
    };
    // In a pair word 0x2000 marks a short, 0x4000 an open and 0x6000 a failed pair, with the count
    // in the low bits. The order of pairs matters: a failed pair after an open adds to the count
    // and keeps kind 2 at 19 m, but a failed pair in first place ends with kind 3 at 43 m and a
    // count of 1, so the open behind it is not counted.
    const Case cases[] = {
        {"short at 22 m", {0x2040, 0, 0, 0}, 0, 1, 22, 1, 0},
        {"open at 0 m", {0, 0x4010, 0, 0}, 0, 2, 0, 1, 0},
        // 30 m = count 74, 12 m = count 52
        {"two shorts: the nearer wins", {0x2000 | 74, 0, 0x2000 | 52, 0}, 0, 1, 12, 2, 0},
        {"failed pair after an open: counted only", {0x4000 | 60, 0x6000 | 90, 0, 0}, 0, 2, 19, 2, 0},
        {"failed pair first: test error", {0x6000 | 90, 0x4000 | 60, 0, 0}, kCableFailure, 3, 43, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TEVO_CABLE_QUALITY_RESULT record;
        // The record has no initialiser, so it must be started before the words are graded; the
        // count and the nearest distance build on what this call leaves.
        _TevoCableStartRecord(&record, TEVO_CABLE_START_DISTANCE);
        u32 value = TEVO_CABLE_QUALITY_GOOD;
        EXPECT_EQ(_TevoCableGradePairWords(c.words, TEVO_TDR_OFFSET_M88, &record, &value), c.status);
        EXPECT_EQ(record.FaultKind, c.kind);
        EXPECT_EQ(record.Distance, c.distance);
        EXPECT_EQ(record.FaultyPairs, c.count);
        EXPECT_EQ(value, c.value);
    }
}

// Mismatches (code 4) are soft faults and lower the grade to 7 less their number, while an open, a
// short or an untested pair makes it 0.
TEST(KtdrGrading, QrdCodesHardAndSoftFaults) {
    struct Case {
        const char* name;
        u32 codes[4];
        u32 distances[4];
        u32 kind, distance, count, value;
    };
    // In these rows the record ends with the kind and distance of the last faulty pair: code 4 at
    // 3 m followed by code 2 at 25 m gives kind 2 at 25 m. The grade does not follow that rule: an
    // untested pair holds it at 0 even when a mismatch comes after it and sets the kind to 4.
    const Case cases[] = {
        {"no fault", {0, 0, 0, 0}, {0, 0, 0, 0}, 0, 0, 0, 9},
        {"two mismatches: 7 - 2", {4, 0, 4, 0}, {3, 0, 8, 0}, 4, 8, 2, 5},
        {"open wins over a mismatch", {4, 2, 0, 0}, {3, 25, 0, 0}, 2, 25, 2, 0},
        {"a short is a hard fault", {0, 0, 1, 0}, {0, 0, 14, 0}, 1, 14, 1, 0},
        {"an untested pair is a test error", {0, 3, 0, 4}, {0, 0, 0, 9}, 4, 9, 2, 0},
        {"an untested pair after a mismatch", {4, 0, 3, 0}, {5, 0, 0, 0}, 3, 0, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TEVO_CABLE_QUALITY_RESULT record{};
        u32 value = TEVO_CABLE_QUALITY_GOOD;
        _TevoQrdGradeCodes(c.codes, c.distances, &record, &value);
        EXPECT_EQ(record.FaultKind, c.kind);
        EXPECT_EQ(record.Distance, c.distance);
        EXPECT_EQ(record.FaultyPairs, c.count);
        EXPECT_EQ(value, c.value);
    }
    // Four soft faults on a good cable give 7 - 4 = 3.
    EXPECT_EQ(_TevoCableGradeSoftFaults(9, 4), 3u);
    EXPECT_EQ(_TevoCableGradeSoftFaults(0, 2), 0u) << "a hard fault keeps 0";
}

TEST(KtdrGrading, TextBufferIsBounded) {
    // The 8 spare bytes lie behind the size the routine may use and keep their '#' unless it
    // overruns.
    char text[TEVO_TDR_TEXT_SIZE + 8];
    std::memset(text, '#', sizeof text);
    // Appending starts at the terminator, so the buffer must hold an empty string before the first
    // call.
    text[0] = '\0';
    const std::string line(50, 'x');
    // Two lines of 50 make 100 characters; the first fits whole and the second is cut after 29,
    // leaving 79 and the terminator.
    _TevoTdrAppendText(text, line.c_str());
    _TevoTdrAppendText(text, line.c_str());
    EXPECT_EQ(std::strlen(text), TEVO_TDR_TEXT_SIZE - 1);
    EXPECT_EQ(text[TEVO_TDR_TEXT_SIZE], '#') << "nothing written past the 80 bytes";
}

// ---- binding ------------------------------------------------------------------------------------------

TEST(KtdrBinding, CableHandlersByPhyAndController) {
    struct Case {
        const char* profile;
        HWA_STATUS (*quality)(TEVO_ADAPTER_NODE*, void*, void*);
        HWA_STATUS (*tdr)(TEVO_ADAPTER_NODE*, char*, TEVO_STOP_FLAG);
    };
    // The two handlers are bound independently: g104 and g128 share the m88 quality routine but
    // have different test handlers. A null entry means the cable test is not offered on that port.
    const Case cases[] = {
        {"g104", _TevoM88GetCableQuality, _TevoKeltoM88TestTdr},
        {"g111", _TevoM88GetCableQuality, _TevoKeltoM88TestTdr},
        {"g112", _TevoKelto88EC022GetCableQuality, _TevoKeltoTdrTest},
        {"g114", _TevoQnvGetCableQuality, _TevoKeltoTdrTest},
        {"g123", _TevoQrdAthGetCableQuality, _TevoKeltoTdrTest},
        {"g124", nullptr, nullptr}, // m88 PHY type on a controller the m88 row does not name
        {"g128", _TevoM88GetCableQuality, _TevoKeltoTdrTest},
        {"g129", _TevoM88GetCableQuality, _TevoKeltoTdrTest},
        {"g105", nullptr, nullptr}, // fibre
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profile);
        TdrPort port(c.profile);
        KTDR_OPEN(port);
        EXPECT_EQ(port.node()->FunctionTable.GetCableQuality, c.quality);
        EXPECT_EQ(port.node()->FunctionTable.TestTdr, c.tdr);
    }
    // The g123 has both handlers under the default flags, so the flags alone make the difference
    // here.
    TdrPort tool("g123", "", 0x60000000u);
    KTDR_OPEN(tool);
    EXPECT_EQ(tool.node()->FunctionTable.GetCableQuality, nullptr)
        << "media unknown without transmit/receive";
    EXPECT_EQ(tool.node()->FunctionTable.TestTdr, nullptr);
}

// ---- m88 -------------------------------------------------------------------------------------------------

TEST(KtdrM88, CableQualityOfPlainAndPagedPhys) {
    for (const char* profile : {"g104", "g128"}) {
        SCOPED_TRACE(profile);
        TdrPort port(profile);
        KTDR_OPEN(port);
        Measured good = Measure(port.node());
        EXPECT_EQ(good.status, 0u);
        EXPECT_EQ(good.value, 9u);
        EXPECT_EQ(good.record.FaultKind, 0u);
        EXPECT_EQ(good.record.Distance, 0u);

        // The overall record takes the nearer short, 12 m, and counts both pairs, while each entry
        // in Pairs keeps its own distance, so pair 0 still says 30 m.
        port.cable().pairs[0] = {CablePairState::Short, 30};
        port.cable().pairs[2] = {CablePairState::Short, 12};
        Measured shorts = Measure(port.node());
        EXPECT_EQ(shorts.status, 0u);
        EXPECT_EQ(shorts.value, 0u);
        EXPECT_EQ(shorts.record.FaultKind, 1u);
        EXPECT_EQ(shorts.record.Distance, 12u);
        EXPECT_EQ(shorts.record.FaultyPairs, 2u);
        EXPECT_EQ(shorts.record.Pairs[0].State, 1u);
        EXPECT_EQ(shorts.record.Pairs[0].Distance, 30u);

        // The two shorts are still in place, so this also shows that a run that never ends is not
        // reported as the fault measured before it.
        port.cable().tdrFault = hwasim::gbe::TdrFault::Stuck;
        Measured stuck = Measure(port.node());
        EXPECT_EQ(stuck.status, kCableFailure) << "a time-out is no pass";
    }
    TdrPort port("g104");
    KTDR_OPEN(port);
    u32 value = 0;
    EXPECT_EQ(TevoGetCableQuality(port.node(), &value, nullptr), 1u) << "the record must be supplied";
    EXPECT_EQ(TevoGetCableQuality(port.node(), nullptr, nullptr), 1u);
}

TEST(KtdrM88, TestTdrListsPairsAndDecidesWhetherACableWasFound) {
    TdrPort port("g104");
    KTDR_OPEN(port);
    char text[TEVO_TDR_TEXT_SIZE];
    // Old text in the buffer must be cleared by a passing test, or a caller would show an earlier
    // problem for a good cable.
    std::strcpy(text, "stale");
    EXPECT_EQ(TevoTestTdr(port.node(), text, nullptr), 0u);
    EXPECT_STREQ(text, "");

    // A short at 22 m reads back as count 64, so the text carries the word 0x2000 + 0x40 = 0x2040.
    port.cable().pairs[0] = {CablePairState::Short, 22};
    EXPECT_EQ(_TevoKeltoM88TestTdr(port.node(), text, nullptr), 0u)
        << "a problem on pair 0 alone still passes";
    EXPECT_EQ(std::string(text), "TDR Test located problems on pair(s):\n   Pair 0 - Short [0x2040]\n");

    // The text keeps to its 80 bytes: what does not fit is cut.
    const auto cut = [](const std::string& full) { return full.substr(0, TEVO_TDR_TEXT_SIZE - 1); };
    // With this flag set the same pair 0 fault no longer passes. The first two text lines take 38
    // + 27 = 65 characters, so only 14 of the third fit, "Connection tes". The message for a cable
    // not found is cut to the same letters, so only the status tells the two apart.
    s32 stop = 1;
    EXPECT_EQ(_TevoKeltoM88TestTdr(port.node(), text, &stop), kOperatorTermination);
    EXPECT_EQ(std::string(text), cut("TDR Test located problems on pair(s):\n   Pair 0 - Short [0x2040]\n"
                                     "Connection test cancelled by user.\n"));

    port.cable().pairs[0] = {};
    port.cable().pairs[2] = {CablePairState::Short, 22};
    // The stop flag is still 1, yet the fault on pair 2 decides the status.
    EXPECT_EQ(_TevoKeltoM88TestTdr(port.node(), text, &stop), kCableNotFound);
    EXPECT_EQ(std::string(text), cut("TDR Test located problems on pair(s):\n   Pair 2 - Short [0x2040]\n"
                                     "Connection test failed to locate valid CAT-5 cable.\n"));
    EXPECT_EQ(_TevoKeltoM88TestTdr(port.node(), nullptr, nullptr), kCableNotFound) << "no text buffer";

    port.cable().tdrFault = hwasim::gbe::TdrFault::Stuck;
    EXPECT_EQ(_TevoKeltoM88TestTdr(port.node(), text, nullptr), kCableFailure);
}

// ---- _TevoKeltoTdrTest -----------------------------------------------------------------------------------

TEST(KtdrTdrTest, PassesAtOnceOrCostsThreeAttemptsWithTheFaultAsText) {
    // A TDR run time of 0 keeps the runs themselves out of the timing, so what remains is the
    // handler's own waits.
    TdrPort port("g123", "cable_tdr_ms = 0");
    KTDR_OPEN(port);
    char text[TEVO_TDR_TEXT_SIZE] = "stale";
    HWA_STATUS status = 0xFFFF;
    const u64 passMs = port.TimedMs([&] { status = _TevoKeltoTdrTest(port.node(), text, nullptr); });
    EXPECT_EQ(status, 0u);
    EXPECT_STREQ(text, "");
    // Four pairs measured once each make 4 runs; a repeated check on a good cable would show as 8.
    EXPECT_EQ(port.model().phy().tdr()->runs(), 4u) << "one check, pair by pair";

    port.cable().pairs[1] = {CablePairState::Open, 9};
    const u64 failMs = port.TimedMs([&] { status = _TevoKeltoTdrTest(port.node(), text, nullptr); });
    EXPECT_EQ(status, kCableFailure);
    EXPECT_STREQ(text, " Cable is OPEN\n");
    // The counter runs on from the passing call: 3 attempts of 4 pairs add 12, for 16 in all.
    EXPECT_EQ(port.model().phy().tdr()->runs(), 4u + 12u) << "three attempts";
    // Taking off three passing checks leaves the waits: three attempts have two gaps of 1000 ms,
    // so 2000 ms. The upper bound leaves 100 ms for other work and would catch a third wait after
    // the last attempt.
    EXPECT_GE(failMs - passMs * 3, 2000u);
    EXPECT_LT(failMs - passMs * 3, 2100u) << "two waits of a second between the attempts";
}

// ---- qnv and qox ----------------------------------------------------------------------------------------

TEST(KtdrLongTdr, QnvAndQoxPairsAndTimeOuts) {
    {
        TdrPort port("g114");
        KTDR_OPEN(port);
        port.cable().pairs[3] = {CablePairState::Open, 50};
        Measured m = Measure(port.node());
        EXPECT_EQ(m.status, 0u);
        EXPECT_EQ(m.value, 0u);
        EXPECT_EQ(m.record.FaultKind, 2u);
        EXPECT_EQ(m.record.Distance, 50u);
        // Pair 3 is still open, so a routine that graded words from an unfinished run would return
        // 0 here.
        port.cable().tdrFault = hwasim::gbe::TdrFault::Stuck;
        EXPECT_EQ(Measure(port.node()).status, kCableFailure);
    }
    {
        TdrPort port("g112");
        KTDR_OPEN(port);
        ASSERT_EQ(port.phyType(), 8u);
        Measured good = Measure(port.node());
        EXPECT_EQ(good.status, 0u);
        EXPECT_EQ(good.value, 9u);
        // The nearer fault decides the record: the short at 20 m gives kind 1, though the open at
        // 40 m is on a lower pair and keeps state 2 in its own entry.
        port.cable().pairs[1] = {CablePairState::Open, 40};
        port.cable().pairs[2] = {CablePairState::Short, 20};
        Measured m = Measure(port.node());
        EXPECT_EQ(m.status, 0u);
        EXPECT_EQ(m.value, 0u);
        EXPECT_EQ(m.record.FaultKind, 1u);
        // The subtraction is unsigned, so 20 and 21 m pass, while 19 m wraps to a huge number and
        // fails.
        EXPECT_LE(m.record.Distance - 20u, 1u);
        EXPECT_EQ(m.record.Pairs[1].State, 2u);
        EXPECT_EQ(m.record.FaultyPairs, 2u);
        port.cable().tdrFault = hwasim::gbe::TdrFault::Invalid;
        EXPECT_EQ(Measure(port.node()).status, kCableFailure) << "data not valid";
    }
}

// ---- qrd -------------------------------------------------------------------------------------------------

TEST(KtdrQrd, AthPairsShortsAndInvalidRuns) {
    TdrPort port("g123", "cable_tdr_ms = 1");
    KTDR_OPEN(port);
    port.cable().pairs[2] = {CablePairState::Short, 14};
    Measured m = Measure(port.node());
    EXPECT_EQ(m.status, 0u);
    EXPECT_EQ(m.record.FaultKind, 1u);
    EXPECT_EQ(m.record.Distance, 14u);
    EXPECT_EQ(m.record.FaultyPairs, 1u);
    EXPECT_EQ(m.value, 0u) << "a short is a hard fault";

    u32 codes[4] = {};
    u32 distances[4] = {};
    // Starts as TRUE so that the FALSE expected below has to come from the check.
    BOOLEAN noFault = TRUE;
    port.cable().pairs[2] = {};
    port.cable().pairs[0] = {CablePairState::Open, 3};
    // The return value says that the check got its data, not that the cable is good: it is TRUE
    // here with an open pair, and the fault is told by noFault and the codes.
    EXPECT_EQ(_TevoQrdAthPerformTdrCheck(port.node(), codes, distances, &noFault), TRUE);
    EXPECT_EQ(noFault, FALSE);
    EXPECT_EQ(codes[0], TEVO_QRD_CODE_OPEN);
    EXPECT_EQ(distances[0], 3u);

    // Invalid data on every attempt: three checks of three 10-second attempts, then the failure.
    port.cable().tdrFault = hwasim::gbe::TdrFault::Invalid;
    HWA_STATUS status = 0;
    const u64 ms = port.TimedMs([&] { status = Measure(port.node()).status; });
    EXPECT_EQ(status, kCableFailure);
    // Three checks of three attempts at 10,000 ms each come to 90,000 ms of simulated time.
    EXPECT_GE(ms, 90000u);
}

// The indirect window's status word with pair B reporting busy (the model never does): the PHY's own
// accessors underneath, only that one read changed.
struct BusyPairB {
    // The function table holds plain function pointers with no room for a context, so the saved
    // accessors and the selected window are static. Only one port at a time can be wrapped.
    static inline HWA_STATUS (*read)(HWA_ADAPTER_HANDLE, u32, u16*) = nullptr;
    static inline HWA_STATUS (*write)(HWA_ADAPTER_HANDLE, u32, u16) = nullptr;
    static inline u32 window = 0;
    static HWA_STATUS Write(HWA_ADAPTER_HANDLE handle, u32 reg, u16 value) {
        // The data register shows whatever the address register last selected, so the address has
        // to be remembered here for Read to know which word it is getting.
        if (reg == VESK_QRD_EMI_ADDRESS) {
            window = value;
        }
        return write(handle, reg, value);
    }
    static HWA_STATUS Read(HWA_ADAPTER_HANDLE handle, u32 reg, u16* value) {
        const HWA_STATUS status = read(handle, reg, value);
        // Each pair's code takes four bits, and pair B's are bits 4 to 7, so the mask 0x00F0
        // replaces its code and leaves the other pairs as the model reported them. Failed reads
        // and other windows pass through unchanged.
        if (status == HWA_SUCCESS && reg == VESK_QRD_EMI_DATA && window == VESK_QRD_EMI_TDR_STATUS) {
            *value = static_cast<u16>((*value & ~0x00F0u) | (VESK_QRD_EMI_CODE_BUSY << 4));
        }
        return status;
    }
};

// A pair still busy was never tested: the cable is not reported free of faults.
TEST(KtdrQrd, IndirectBusyPairIsNoGoodCable) {
    TdrPort port("g123", "phy = \"g132\"\ncable_tdr_ms = 1");
    KTDR_OPEN(port);
    ASSERT_EQ(port.phyType(), 12u);
    HWA_ADAPTER_FUNCTIONS* ops = &_HwaHandleToAdapterStructure(port.node()->AdapterHandle)->Functions;
    // The originals must be saved before the wrappers are installed; the other way round each
    // wrapper would call itself without end.
    BusyPairB::read = ops->ReadPhyRegister16;
    BusyPairB::write = ops->WritePhyRegister16;
    ops->ReadPhyRegister16 = BusyPairB::Read;
    ops->WritePhyRegister16 = BusyPairB::Write;

    u32 codes[4] = {};
    u32 distances[4] = {};
    BOOLEAN noFault = TRUE;
    // TRUE with a busy pair: the run counts as done, and the pair is passed on as untestable
    // instead of free of faults.
    EXPECT_EQ(_TevoQrdLsiPerformTdrCheckIndirect(port.node(), codes, distances, &noFault), TRUE);
    EXPECT_EQ(codes[1], TEVO_QRD_CODE_UNTESTABLE);
    EXPECT_EQ(noFault, FALSE);

    Measured m = Measure(port.node());
    // The status stays 0 because the other pairs were measured; the test error shows in the
    // record, with one faulty pair and a grade of 0. When the PHY cannot be reached at all, the
    // status itself is a failure.
    EXPECT_EQ(m.status, 0u);
    EXPECT_EQ(m.value, 0u);
    EXPECT_EQ(m.record.FaultKind, TEVO_CABLE_FAULT_TEST_ERROR);
    EXPECT_EQ(m.record.Pairs[1].State, TEVO_CABLE_FAULT_TEST_ERROR);
    EXPECT_EQ(m.record.FaultyPairs, 1u);
    // The port is destroyed after this, so its own accessors must be back by then. The checks
    // since the wrappers went in are EXPECTs, which do not return early and skip this.
    ops->ReadPhyRegister16 = BusyPairB::read;
    ops->WritePhyRegister16 = BusyPairB::write;
}

TEST(KtdrQrd, LsiDirectAndIndirectChecks) {
    struct Case {
        const char* chip;
        u32 phyType;
    };
    for (const Case& c : {Case{"g137", 10}, Case{"g132", 12}}) {
        SCOPED_TRACE(c.chip);
        TdrPort port("g123", std::string("phy = \"") + c.chip + "\"\ncable_tdr_ms = 1");
        KTDR_OPEN(port);
        // Records the failure and goes on, so that the other chip is still tested.
        if (port.phyType() != c.phyType) {
            ADD_FAILURE() << "the hub port reads PHY type " << port.phyType();
            continue;
        }
        EXPECT_EQ(port.node()->FunctionTable.GetCableQuality, _TevoQrdLsiGetCableQuality);
        port.cable().pairs[1] = {CablePairState::Open, 25};
        Measured open = Measure(port.node());
        EXPECT_EQ(open.status, 0u);
        EXPECT_EQ(open.record.FaultKind, 2u);
        EXPECT_EQ(open.record.Distance, 25u);
        EXPECT_EQ(open.value, 0u);

        port.cable().pairs[1] = {CablePairState::Short, 6};
        Measured shorted = Measure(port.node());
        EXPECT_EQ(shorted.value, 0u);
        // The LSI PHY reports open and short alike; the indirect window tells them apart.
        EXPECT_EQ(shorted.record.FaultKind, c.phyType == 12 ? 1u : 2u);
        EXPECT_EQ(shorted.record.Distance, 6u);

        port.cable().pairs[1] = {};
        // Two mismatches are soft faults only, so the grade is 7 - 2 = 5.
        if (c.phyType == 10) {
            port.cable().pairs[0] = {CablePairState::Mismatch, 3};
            port.cable().pairs[3] = {CablePairState::Mismatch, 8};
            Measured soft = Measure(port.node());
            EXPECT_EQ(soft.record.FaultKind, 4u);
            EXPECT_EQ(soft.record.FaultyPairs, 2u);
            EXPECT_EQ(soft.value, 5u);
            port.cable().pairs[0] = port.cable().pairs[3] = {};
        }
        // Never in standby (the direct check goes on and gets invalid data), or a run that never ends.
        port.cable().tdrFault =
            c.phyType == 10 ? hwasim::gbe::TdrFault::NoStandby : hwasim::gbe::TdrFault::Stuck;
        // The pairs have been set back to good by now, so the failure comes from the injected TDR
        // fault alone.
        EXPECT_EQ(Measure(port.node()).status, kCableFailure);
    }
}

// ---- a PHY that cannot be reached -------------------------------------------------------------------------

// Every PHY command failing from the start of a measurement: the words or codes never read must not
// grade a cable (they read as 0: four good pairs), so each TDR routine reports a test error.
TEST(KtdrPhyAccess, AFailedPhyAccessIsATestErrorNotAGoodCable) {
    struct Case {
        const char* profile;
        const char* keys;
    };
    const Case cases[] = {
        {"g104", ""},                                 // m88, plain registers
        {"g128", ""},                                 // m88, paged
        {"g114", ""},                                 // qnv
        {"g112", ""},                                 // qox
        {"g123", "cable_tdr_ms = 1"},                 // qrd, Ath check
        {"g123", "phy = \"g137\"\ncable_tdr_ms = 1"}, // qrd, LSI check
        {"g123", "phy = \"g132\"\ncable_tdr_ms = 1"}, // qrd, LSI check through the EMI window
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.profile) + " " + c.keys);
        TdrPort port(c.profile, c.keys);
        KTDR_OPEN(port);
        // Set only after the port is open, since opening needs a working PHY; the count is large
        // enough to outlast the measurement and the test handler.
        port.model().phyKnobs().mdicErrorNext = 0xFFFFFFFFu;
        Measured m = Measure(port.node());
        EXPECT_EQ(m.status, kCableFailure);
        EXPECT_EQ(m.value, 0u) << "a test error is a hard fault";
        EXPECT_EQ(m.record.FaultKind, TEVO_CABLE_FAULT_TEST_ERROR);
        // No pair was graded, so none is counted, unlike a single busy pair, which counts as one.
        EXPECT_EQ(m.record.FaultyPairs, 0u);

        char text[TEVO_TDR_TEXT_SIZE] = "stale";
        // Called through the table because the handler differs by profile: the g104 has the m88
        // one, whose text is not the one checked below.
        const HWA_STATUS tdr = port.node()->FunctionTable.TestTdr(port.node(), text, nullptr);
        EXPECT_EQ(tdr, kCableFailure);
        if (port.node()->FunctionTable.TestTdr == _TevoKeltoTdrTest) {
            EXPECT_STREQ(text, " Cable TEST ERROR\n");
        }

        // The same port measures again once its PHY answers.
        port.model().phyKnobs().mdicErrorNext = 0;
        // Shows that a failure leaves nothing behind: the good grade comes back without reopening
        // the port.
        Measured good = Measure(port.node());
        EXPECT_EQ(good.status, 0u);
        EXPECT_EQ(good.value, 9u);
    }
}

// ---- qef ------------------------------------------------------------------------------------------------

TEST(KtdrQef, TestTdrWithAndWithoutText) {
    TdrPort port("g104", "phy = \"qef\"");
    KTDR_OPEN(port);
    char text[TEVO_TDR_TEXT_SIZE] = "stale";
    EXPECT_EQ(_TevoQefTestTdr(port.node(), text, nullptr), 0u);
    EXPECT_STREQ(text, "");

    // The fault is put on the second pair although the record reports it in the first entry, so
    // the two must not be taken for the same index.
    port.cable().pairs[1] = {CablePairState::Short, 16};
    EXPECT_EQ(_TevoQefTestTdr(port.node(), text, nullptr), kCableFailure);
    EXPECT_STREQ(text, "TDR Test located problem: Short\n");
    EXPECT_EQ(_TevoQefTestTdr(port.node(), nullptr, nullptr), kCableFailure);
    u32 value = 0;
    TEVO_CABLE_QUALITY_RESULT record{};
    // The cable that fails the test handler gives status 0 here: the measurement worked, and the
    // short is its result.
    EXPECT_EQ(_TevoQefGetCableQuality(port.node(), &value, &record), 0u);
    EXPECT_EQ(record.FaultKind, 1u);
    EXPECT_EQ(record.Distance, 16u);
    EXPECT_EQ(record.Pairs[0].State, 1u) << "the fault goes into pair A's result";

    port.cable().pairs[1] = {CablePairState::Open, 2};
    EXPECT_EQ(_TevoQefTestTdr(port.node(), text, nullptr), kCableFailure);
    EXPECT_STREQ(text, "TDR Test located problem: Open\n");
    // A null node is refused with status 1 before any measurement.
    EXPECT_EQ(_TevoQefTestTdr(nullptr, text, nullptr), 1u);

    // A PHY that does not answer found no cable, good or bad.
    port.cable().pairs[1] = {};
    port.model().phyKnobs().mdicErrorNext = 0xFFFFFFFFu;
    // Starts at the good grade, so a routine that returned early without writing it would leave a
    // 9 and fail the check for 0.
    value = 9;
    EXPECT_EQ(_TevoQefGetCableQuality(port.node(), &value, &record), kCableFailure);
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(record.FaultKind, TEVO_CABLE_FAULT_TEST_ERROR);
    // The PHY is still failing, so the handler reports an internal error and does not name a short
    // or an open.
    EXPECT_EQ(_TevoQefTestTdr(port.node(), text, nullptr), kCableFailure);
    EXPECT_STREQ(text, "TDR Test located problem: Internal TDR Test Error\n");
}

} // namespace ktdr
