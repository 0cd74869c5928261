// The gigabit interrupt tests through the dispatcher on the model profiles: test 4 walks the controller's
// causes through ICS/ICR and then runs the MSI test; test 44 runs the MSI-X variant of the generation
// (g112, g124, g125 and later) and puts the MSI-X table and the interrupt mode back; the propagation
// check goes through the kernel driver's interrupt hook.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>
#include <vector>

#include "device_api.h"
#include "device_api2.h"
#include "device_i.h"
#include "devicegen_i.h"
#include "diag_nodes.h"
#include "gbe_profiles.h"
#include "hwadebug.h"
#include "hwahost/sim.h"
#include "hwastatus.h"
#include "hwbus_i.h"
#include "module0/diag/kelto_d_int.h"
#include "module0/kelto_mactypes.h"
#include "module0/shared/vesk_regs.h"
#include "tevoapi.h"
#include "tevodiag.h"
#include "test_machine.h"
#include "trace_query.h"

namespace kd_int {

using kestrup_test::DebugCapture;
using kestrup_test::DiagNodes;
using kestrup_test::DiagPort;

// Every capture in these tests is opened with this mask. The verdicts are read from the text, so
// both the progress lines of the walk and the error lines have to be in it.
constexpr HWA_DEBUG_MASK kIntMask = HWA_DEBUG_DIAGNOSTICS | HWA_DEBUG_ERRORS;
// Tests 4 and 44 both end with this status whichever part of them failed. The tests therefore pair
// it with a captured line, or with the absence of one, to pin down the step that failed.
constexpr HWA_STATUS kIntFailed = 0xC86B8002u;
constexpr HWA_STATUS kIntNotSupported = 0xC86A2026u;
constexpr u32 kTestInterrupt = 4;
constexpr u32 kTestMsix = 44;

// A node on one port of a profile, opened for traffic; `keys` adds to the profile's [[pci]] keys.
struct IntNode {
    DiagNodes nodes;
    // Stays null when the machine could not be built or the open failed. An EXPECT in the
    // constructor records the failure but does not stop the test, so each test asserts the pointer
    // before it uses it.
    TEVO_ADAPTER_NODE* node = nullptr;

    // An unknown profile name is recorded as a failure and replaced by a default port, so the null
    // profile is never dereferenced. The added keys start on a line of their own after the
    // profile's.
    static DiagPort PortOf(const std::string& profile, const std::string& keys) {
        const kestrup_test::GbeProfile* p = kestrup_test::FindGbeProfile(profile);
        EXPECT_NE(p, nullptr) << profile;
        DiagPort port = p != nullptr ? kestrup_test::GbeProfilePort(*p) : DiagPort{};
        port.keys += "\n" + keys;
        return port;
    }
    explicit IntNode(const std::string& profile, const std::string& keys = "")
        : nodes({PortOf(profile, keys)}) {
        if (nodes.ok()) {
            node = nodes.Open(0, kestrup_test::kGbeProfileFlags);
        }
        EXPECT_NE(node, nullptr) << nodes.error();
    }
    // Goes through the dispatcher with no traffic parameters, request or message buffer. The stop
    // flag is local and starts at 0, so no caller can cancel a run started here.
    HWA_STATUS Run(u32 test) {
        s32 stop = 0;
        return TevoPerformDiagnosticTest(node, nullptr, 0, test, &stop, nullptr, nullptr);
    }
};

// Compares whole lines, leading blanks included: most lines of the walk begin with a space and
// would not be found without it.
bool IntHas(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Matches a fragment anywhere in a line. It suits the negative checks, where one fragment such as
// "Failed" rules out every line that contains it, whatever numbers stand around it.
bool IntContains(const std::vector<std::string>& lines, const std::string& part) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

// Takes exactly two unsigned values, so the format must consume both. With 4 and 0x10 the walk's
// format gives " Pass 4, Setting ICS for bit 10": the cause number in decimal, its mask in hex
// without a prefix.
std::string IntFormat(const char* format, u32 a, u32 b) {
    char text[128];
    std::snprintf(text, sizeof text, format, a, b);
    return text;
}

// ---- test 4 ---------------------------------------------------------------------------------------------

TEST(KeltoInterrupt, CausesAreWalkedInOrderAndTheMsiTestFollowsOnEveryGeneration) {
    struct Case {
        const char* profile;
        u32 causes; // the cause table of its MAC type
        bool msi;   // the MSI part runs (the library knows MSI from the g109 on)
    };
    const Case cases[] = {
        {"g101", 0x000001FFu, false}, {"g102", 0x000006DFu, false}, {"g109", 0x000196DFu, true},
        {"g112", 0x000782D7u, true},  {"g122", 0x000196DFu, true},  {"g124", 0x17F47EDFu, true},
        {"g125", 0x57D4FBFDu, true},  {"g126", 0x000196DFu, true},  {"g129", 0x000196DFu, true},
    };
    // Each profile gets a fresh node, and the ASSERT inside the loop ends the whole test, so a
    // profile that does not open also keeps the later ones from running.
    for (const Case& c : cases) {
        IntNode n(c.profile);
        ASSERT_NE(n.node, nullptr);
        // One byte per cause, indexed by bit number. The loop below reads entries 0 to 31, so the
        // constant must not be less than 32.
        u8 table[TEVO_KELTO_INTERRUPT_CAUSES];
        _TevoKeltoGetInterruptCauses(static_cast<u32>(HwaGetMacType(n.node->AdapterHandle)), table);
        // The expected lines are built from the library's own table, while the table itself is
        // compared with the mask in the case. A wrong table is thus reported by bit number, and a
        // wrong walk separately. For 0x000006DF bits 5 and 8 are clear, so pass 4 is followed by
        // pass 6 with bit 40.
        std::vector<std::string> expected;
        for (u32 b = 0; b < 32; b++) {
            EXPECT_EQ(table[b], (c.causes >> b) & 1u) << c.profile << " bit " << b;
            if (table[b] != 0) {
                expected.push_back(IntFormat(" Pass %d, Setting ICS for bit %x", b, 1u << b));
            }
        }
        DebugCapture capture(kIntMask);
        EXPECT_EQ(n.Run(kTestInterrupt), 0u) << c.profile;
        const std::vector<std::string> lines = capture.Lines();
        std::vector<std::string> walked;
        for (const std::string& l : lines) {
            // The rfind from position 0 is a starts-with test. Together with the second condition
            // it keeps only the lines that raise a cause, so that comparing the two vectors checks
            // order, gaps and repeats at once.
            if (l.rfind(" Pass ", 0) == 0 && l.find("Setting ICS") != std::string::npos) {
                walked.push_back(l);
            }
        }
        EXPECT_EQ(walked, expected) << c.profile;
        EXPECT_TRUE(IntHas(lines, "Resetting Adapter to put into known state.")) << c.profile;
        // Compared with the flag instead of merely expected, so the two oldest profiles fail here
        // if the MSI part does run on them.
        EXPECT_EQ(IntHas(lines, "Entering Generic PCI-E MSI Interrupt Test"), c.msi) << c.profile;
        EXPECT_EQ(n.node->MsiTargetPage, nullptr) << "the resources are freed";
        EXPECT_EQ(n.node->MsixVectors, nullptr);
    }
}

TEST(KeltoInterrupt, ACauseThatDoesNotLatchFailsTheWalkAndSkipsTheMsiTest) {
    // The mask 0xFFFFFFEF leaves out bit 4, whose value is 0x10. The failure line names it as 16
    // in decimal, whereas the pass lines print their bits in hex.
    IntNode n("g126", "interrupt_causes = 0xFFFFFFEF");
    ASSERT_NE(n.node, nullptr);
    DebugCapture capture(kIntMask);
    EXPECT_EQ(n.Run(kTestInterrupt), kIntFailed);
    const std::vector<std::string> lines = capture.Lines();
    EXPECT_TRUE(IntHas(lines, " Failed. The ICR did not respond to the ICS trigger for bit 16"))
        << capture.Text();
    // Bit 40 (hex) is cause 6, the next one in the g126 table 0x000196DF because cause 5 is not in
    // it. Its absence shows that the walk ended at the first cause that did not latch.
    EXPECT_FALSE(IntContains(lines, "Setting ICS for bit 40"));
    EXPECT_FALSE(IntHas(lines, "Entering Generic PCI-E MSI Interrupt Test"));
}

// An ICR that reads all ones shows every cause set: the walk refuses it instead of passing every bit.
TEST(KeltoInterrupt, AnIcrThatReadsAllOnesFailsTheWalk) {
    IntNode n("g126", "stuck_register = 0xC0\nstuck_ones = 0xFFFFFFFF");
    ASSERT_NE(n.node, nullptr);
    DebugCapture capture(kIntMask);
    EXPECT_EQ(n.Run(kTestInterrupt), kIntFailed);
    const std::vector<std::string> lines = capture.Lines();
    // The status is the same as for a cause that does not latch, so only this line shows that the
    // all-ones value itself was recognised.
    EXPECT_TRUE(IntHas(lines, " Failed. The ICR reads 0xFFFFFFFF: the adapter does not answer")) << capture.Text();
    EXPECT_FALSE(IntHas(lines, "Entering Generic PCI-E MSI Interrupt Test"));
}

TEST(KeltoInterrupt, TheG120StopsAfterTheCauseWalk) {
    DiagNodes nodes({kestrup_test::GbeHubPort(0x1559)});
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    TEVO_ADAPTER_NODE* node = nodes.Open(0, kestrup_test::kGbeProfileFlags);
    ASSERT_NE(node, nullptr) << nodes.error();
    // The type is asserted first because the missing MSI part proves something only on this
    // controller: the profiles from the g109 on in the first test do go on to it after the same
    // walk.
    ASSERT_EQ(static_cast<u32>(HwaGetMacType(node->AdapterHandle)), static_cast<u32>(HWA_KELTO_MAC_G120));
    DebugCapture capture(kIntMask);
    s32 stop = 0;
    EXPECT_EQ(TevoPerformDiagnosticTest(node, nullptr, 0, kTestInterrupt, &stop, nullptr, nullptr), 0u);
    const std::vector<std::string> lines = capture.Lines();
    EXPECT_TRUE(IntContains(lines, "Setting ICS for bit")) << capture.Text();
    EXPECT_FALSE(IntHas(lines, "Entering Generic PCI-E MSI Interrupt Test"));
}

TEST(KeltoInterrupt, MsiDeliveredAndNotDelivered) {
    {
        // The causes reach ICR but no message is written: the MSI part fails the test.
        IntNode n("g126", "interrupt_message = false");
        ASSERT_NE(n.node, nullptr);
        DebugCapture capture(kIntMask);
        EXPECT_EQ(n.Run(kTestInterrupt), kIntFailed);
        const std::vector<std::string> lines = capture.Lines();
        // Rules out the cause walk as the source of the failure, since it returns the same status.
        // The message line then shows 0000 received where BEEF was expected.
        EXPECT_FALSE(IntContains(lines, "did not respond"));
        EXPECT_TRUE(IntContains(lines, " MSI Interrupt Test: Failed. Message Received/Expected 0000/BEEF"))
            << capture.Text();
    }
    {
        // Without an MSI capability the walk's result stands.
        IntNode n("g126", "interrupt_message = false\ncaps = [\"pm\", \"pcie\"]");
        ASSERT_NE(n.node, nullptr);
        DebugCapture capture(kIntMask);
        // Messages are still suppressed here, so an MSI part that ran would fail as in the block
        // above. Success therefore means that it was not entered.
        EXPECT_EQ(n.Run(kTestInterrupt), 0u);
        EXPECT_FALSE(IntHas(capture.Lines(), "Entering Generic PCI-E MSI Interrupt Test"));
    }
}

// The values written to the interrupt mode control register 0x1514 since the trace was cleared.
std::vector<u32> IntModeWrites(TEVO_ADAPTER_NODE* node) {
    // The packed location is taken apart into segment, bus, device and function, because the trace
    // is filtered by the simulator's own address type. Without that filter, writes to another
    // function's register at the same offset would count as well.
    const u32 l = node->DeviceLocation.Location;
    const hwasim::Bdf port{static_cast<std::uint16_t>(HWA_LOCATION_SEGMENT(l)),
                           static_cast<u8>(HWA_LOCATION_BUS(l)), static_cast<u8>(HWA_LOCATION_DEVICE(l)),
                           static_cast<u8>(HWA_LOCATION_FUNCTION(l))};
    std::vector<u32> values;
    // Only 32-bit writes through BAR 0 at this offset are collected, so a write of another width
    // would not show up in the result.
    for (const kestrup_test::TraceAccess& a : kestrup_test::TraceAccesses({.space = hwasim::Space::Memory,
                                              .direction = kestrup_test::Direction::Write,
                                              .bar = 0,
                                              .offset = VESK_REV0_FIX,
                                              .width = 4,
                                              .function = port})) {
        values.push_back(static_cast<u32>(a.value));
    }
    return values;
}

TEST(KeltoInterrupt, G129RevisionZeroClearsModeBit4BeforeTheWalk) {
    for (const u32 revision : {0u, 1u}) {
        IntNode n("g129", "revision = " + std::to_string(revision));
        ASSERT_NE(n.node, nullptr);
        // The trace is cleared after the open and just before the run, so writes made while the
        // node was being opened do not disturb the count of two.
        hwahost::sim::ClearTrace();
        EXPECT_EQ(n.Run(kTestInterrupt), 0u);
        const std::vector<u32> writes = IntModeWrites(n.node);
        if (revision == 0) {
            // The reset's revision-0 fix sets it; the test takes it away again.
            ASSERT_EQ(writes.size(), 2u);
            EXPECT_NE(writes[0] & VESK_REV0_FIX_BIT4, 0u);
            // The second write must equal the first with only bit 4 taken out, which also proves
            // that the other mode bits are carried over unchanged.
            EXPECT_EQ(writes[1], writes[0] & ~VESK_REV0_FIX_BIT4);
        } else {
            EXPECT_TRUE(writes.empty()) << writes.size();
        }
    }
}

TEST(KeltoInterrupt, PropagationThroughTheKernelHook) {
    {
        IntNode n("g126");
        ASSERT_NE(n.node, nullptr);
        DebugCapture capture(kIntMask);
        // Called directly, not through the dispatcher, and it answers true or false instead of a
        // status. The same suppressed message that fails the MSI part of test 4 makes it answer
        // false in the second block.
        EXPECT_TRUE(_TevoKeltoTestInterruptPropagation(n.node));
        const std::vector<std::string> lines = capture.Lines();
        EXPECT_TRUE(IntHas(lines, "Beginning Interrupt Propogation Test"));
        EXPECT_TRUE(IntHas(lines, "Interrupt HAS been propagated to the system"));
    }
    {
        IntNode n("g126", "interrupt_message = false");
        ASSERT_NE(n.node, nullptr);
        DebugCapture capture(kIntMask);
        EXPECT_FALSE(_TevoKeltoTestInterruptPropagation(n.node));
        EXPECT_TRUE(IntHas(capture.Lines(), "Interrupt has not been propagated to the system"));
    }
}

// ---- test 44 --------------------------------------------------------------------------------------------

// The MSI-X table words of every record and the MSI-X control dword, as the test found them.
struct MsixState {
    // Four dwords per vector in table order: message address low, address high, message data and
    // vector control. Vector v starts at index 4 * v.
    std::vector<u32> table;
    u32 control = 0;
    // Compares the table and the control dword together, so one comparison covers both the
    // restored entries and the restored interrupt mode.
    bool operator==(const MsixState&) const = default;
};

MsixState ReadMsixState(TEVO_ADAPTER_NODE* node, u32 vectors) {
    MsixState s;
    for (u32 i = 0; i < 4 * vectors; i++) {
        u32 value = 0;
        EXPECT_EQ(HwaReadMsixTable32(node->AdapterHandle, i, &value), 0u);
        s.table.push_back(value);
    }
    HWA_DEVICE_LOCATION location = node->DeviceLocation;
    u32 offset = 0;
    u8 present = 0;
    u32 mask = 0;
    u64 address = 0;
    u32 tableOffset = 0;
    // The capability's place in configuration space comes back in offset, apart from the table's
    // own offset. It is in bytes, while the configuration read below counts dwords, hence the
    // division by 4.
    EXPECT_EQ(HwaGetMsixInfo(node->AdapterHandle, &mask, &address, &tableOffset, &offset, &present), 0u);
    EXPECT_NE(present, 0);
    EXPECT_EQ(HwaReadPciConfig32(&location, offset / 4, &s.control), 0u);
    return s;
}

TEST(KeltoMsix, EachGenerationPassesAndTheTableIsRestoredWordForWord) {
    struct Case {
        const char* profile;
        u32 vectors;
        const char* entering;
    };
    // The g129 runs the g125 variant, as its entering line shows, but with 5 vectors instead of
    // 25. The vector count therefore belongs to the profile and not to the variant.
    const Case cases[] = {
        {"g112", 5, "Entering g112 MSI-X Interrupt Test"},
        {"g124", 10, "Entering g124 MSI-X Interrupt Test"},
        {"g125", 25, "Entering g125 MSI-X Interrupt Test"},
        {"g129", 5, "Entering g125 MSI-X Interrupt Test"},
    };
    for (const Case& c : cases) {
        IntNode n(c.profile);
        ASSERT_NE(n.node, nullptr);
        // Entries the test must put back: distinct addresses and data, odd vectors unmasked.
        for (u32 v = 0; v < c.vectors; v++) {
            // For v = 3 this fills dwords 12 to 15 with 0x10000300, 3, 0xD003 and 0. As every
            // vector differs, entries put back in the wrong place would show up, and the
            // alternating mask bit catches a test that leaves all of them masked or unmasked.
            ASSERT_EQ(HwaWriteMsixTable32(n.node->AdapterHandle, 4 * v, 0x10000000u + 0x100 * v), 0u);
            ASSERT_EQ(HwaWriteMsixTable32(n.node->AdapterHandle, 4 * v + 1, v), 0u);
            ASSERT_EQ(HwaWriteMsixTable32(n.node->AdapterHandle, 4 * v + 2, 0xD000u + v), 0u);
            ASSERT_EQ(HwaWriteMsixTable32(n.node->AdapterHandle, 4 * v + 3, v % 2 == 0 ? 1 : 0), 0u);
        }
        const MsixState before = ReadMsixState(n.node, c.vectors);
        // Bit 31 of the dword is the MSI-X enable bit. It is off before the run, so the equality
        // below also demands that the test switches MSI-X off again.
        ASSERT_EQ(before.control & 0x80000000u, 0u);
        DebugCapture capture(kIntMask);
        EXPECT_EQ(n.Run(kTestMsix), 0u) << c.profile << "\n" << capture.Text();
        const std::vector<std::string> lines = capture.Lines();
        EXPECT_TRUE(IntHas(lines, c.entering)) << c.profile;
        EXPECT_FALSE(IntContains(lines, "Failed")) << c.profile;
        EXPECT_TRUE(ReadMsixState(n.node, c.vectors) == before) << c.profile;
        EXPECT_EQ(n.node->MsixVectors, nullptr);
    }
}

TEST(KeltoMsix, G112WalksTheQueueCausesOfEveryVector) {
    IntNode n("g112");
    ASSERT_NE(n.node, nullptr);
    DebugCapture capture(kIntMask);
    EXPECT_EQ(n.Run(kTestMsix), 0u);
    const std::vector<std::string> lines = capture.Lines();
    EXPECT_TRUE(IntHas(lines, "5 MSIx vectors enabled by word 0x1B in EEPROM"));
    // The value written for vector 4 repeats the nibble 0xC five times. The message expected from
    // that vector is the complement of its bit, ~(1 << 4) = 0xffffffef, as the next check shows.
    EXPECT_TRUE(IntHas(lines, "Testing MSIx for vector 4. Wrote 0x000ccccc to IVAR")) << capture.Text();
    EXPECT_TRUE(IntHas(lines, " Bit 24, Received MSIx message buffer of 0xffffffef correctly"));
    // Bit 24 appears here as its mask in hex, 1 << 24 = 0x1000000, while the line checked before
    // it gives the bit number.
    EXPECT_TRUE(IntHas(lines, " Pass 4, Clearing IMC for bit 1000000"));
}

TEST(KeltoMsix, G124TenthVectorIsRaisedThroughIcsBit26) {
    {
        IntNode n("g124");
        ASSERT_NE(n.node, nullptr);
        DebugCapture capture(kIntMask);
        EXPECT_EQ(n.Run(kTestMsix), 0u);
        const std::vector<std::string> lines = capture.Lines();
        // Pass 9 is not bit 9: the tenth vector reports as bit 31 of the extended cause register,
        // directly above bit 30 of pass 8.
        EXPECT_TRUE(IntHas(lines, " MSI-X Interrupt Test: Pass 9, Setting EICS for bit 80000000"));
        EXPECT_TRUE(IntHas(lines, " MSI-X Interrupt Test: Pass 9, Read EICR: 80000000"));
    }
    {
        // ICR cause 26 cannot latch: the tenth vector never fires and the walk stops there.
        IntNode n("g124", "interrupt_causes = 0xFBFFFFFF");
        // The mask 0xFBFFFFFF takes out bit 26 alone. Pass 8 still reads its own bit, so the
        // failure is confined to the tenth vector, whose register then reads 0.
        ASSERT_NE(n.node, nullptr);
        DebugCapture capture(kIntMask);
        EXPECT_EQ(n.Run(kTestMsix), kIntFailed);
        const std::vector<std::string> lines = capture.Lines();
        EXPECT_TRUE(IntHas(lines, " MSI-X Interrupt Test: Pass 8, Read EICR: 40000000"));
        EXPECT_TRUE(IntHas(lines, " MSI-X Interrupt Test: Pass 9, Read EICR: 0"));
    }
}

TEST(KeltoMsix, G125AutoClearVerdict) {
    IntNode n("g126", "msix_lost_vector = 3");
    ASSERT_NE(n.node, nullptr);
    DebugCapture capture(kIntMask);
    EXPECT_EQ(n.Run(kTestMsix), kIntFailed);
    const std::vector<std::string> lines = capture.Lines();
    // The lines are joined so that the two auto-clear texts can be looked for as fragments,
    // whatever else is printed on the same line.
    std::string text;
    for (const std::string& l : lines) {
        text += l + "\n";
    }
    // The expected message is the complement of the vector's bit: vector 2 gives ~(1 << 2) =
    // FFFFFFFB and arrives. Vector 3 should give FFFFFFF7 but its message is lost, and bit 3 of
    // the interrupt register stays set, which is the 0x00000008 of the auto-clear line.
    EXPECT_TRUE(IntHas(lines, " MSI-X Interrupt Test: OK. Message Received/Expected FFFFFFFB/FFFFFFFB"))
        << text;
    EXPECT_TRUE(IntHas(lines, " MSI-X Interrupt Test: Failed. Message Received/Expected 55555555/FFFFFFF7"))
        << text;
    EXPECT_TRUE(IntHas(lines, " MSIx Table[3] DWORD3 = 0x00000000")) << text;
    EXPECT_NE(text.find("MSI-X Interrupt Test:  Failed Auto-Clear test."), std::string::npos) << text;
    EXPECT_NE(text.find("Vectors test 3 out of 25. InterruptRegister = 0x00000008 (should be 0)."),
              std::string::npos)
        << text;
    // Dword 19 is 4 * 4 + 3, the vector control word of vector 4. The walk stops at vector 3 and
    // must not get that far.
    EXPECT_FALSE(IntContains(lines, "Setting bit 0=1 in MSIx Vector control for DWORD 19"))
        << "vector 4 not walked";
}

TEST(KeltoMsix, WithoutMsixPassesUntriedAndAG111WithMsixIsNotSupported) {
    {
        IntNode n("g126", "caps = [\"pm\", \"msi\", \"pcie\"]");
        ASSERT_NE(n.node, nullptr);
        DebugCapture capture(kIntMask);
        EXPECT_EQ(n.Run(kTestMsix), 0u);
        EXPECT_FALSE(IntContains(capture.Lines(), "MSI-X Interrupt Test"));
    }
    {
        IntNode n("g111");
        ASSERT_NE(n.node, nullptr);
        EXPECT_EQ(n.Run(kTestMsix), 0u);
    }
    {
        // The library reports MSI-X only for the types it expects it on; here the g111's capability is
        // reported as the device layer's generic query finds it.
        IntNode n("g111", "msix = true");
        ASSERT_NE(n.node, nullptr);
        // Replaces the query in this adapter's own function table. The capability is then seen on
        // a type that has no MSI-X variant, which gives the not-supported status instead of the
        // untried pass above.
        _HwaHandleToAdapterStructure(n.node->AdapterHandle)->Functions.GetMsixInfo = _HwaGenericGetMsixInfo;
        DebugCapture capture(kIntMask);
        EXPECT_EQ(n.Run(kTestMsix), kIntNotSupported);
        EXPECT_FALSE(IntContains(capture.Lines(), "MSI-X Interrupt Test"));
    }
}

// Only a controller that has no MSI-X passes untried: a query of the capability that fails, or an adapter
// that cannot even be reset (released under the node), is a failed test.
HWA_STATUS IntMsixQueryFails(HWA_ADAPTER_HANDLE, u32*, u64*, u32*, u32*, u8*) {
    // The outputs are left untouched. This status reappears in the text of the failed test as
    // 0xc86a0004.
    return HWA_TIMEOUT_ERROR;
}

TEST(KeltoMsix, AFailedQueryOrResetIsNoPass) {
    IntNode n("g126");
    ASSERT_NE(n.node, nullptr);
    // A reference into the live function table: the replacement below takes effect at once and has
    // to be undone by hand, which is why the original pointer is saved.
    HWA_ADAPTER_FUNCTIONS& f = _HwaHandleToAdapterStructure(n.node->AdapterHandle)->Functions;
    const auto query = f.GetMsixInfo;
    f.GetMsixInfo = IntMsixQueryFails;
    DebugCapture capture(kIntMask);
    EXPECT_EQ(_TevoKeltoTestMsixInterrupts(n.node), kIntFailed);
    EXPECT_TRUE(
        IntHas(capture.Lines(), "MSI-X Interrupt Test: the MSI-X capability could not be read (0xc86a0004)"))
        << capture.Text();
    EXPECT_EQ(n.node->MsixVectors, nullptr);
    f.GetMsixInfo = query;
    // Passing with the query restored shows that the failure came from the query alone, and that
    // the failed run left the port fit for another.
    EXPECT_EQ(_TevoKeltoTestMsixInterrupts(n.node), 0u) << "the same port with its query back";

    // The node keeps its table after the adapter went: the family's test still refuses it.
    const TEVO_ADAPTER_NODE copy = *n.node;
    ASSERT_EQ(TevoReleaseAdapter(n.node), 0u);
    TEVO_ADAPTER_NODE released = copy;
    EXPECT_EQ(_TevoKeltoTestMsixInterrupts(&released), 0xC86B600Cu);
    EXPECT_EQ(_TevoKeltoTestMsixInterrupts(n.node), 0xC86B600Cu);
}

// A classic controller whose BARs went away after the open: STATUS reads all ones, so neither interrupt
// test runs on it (the MSI-X test would otherwise find no capability and count that as a pass).
TEST(KeltoMsix, AFunctionWhoseBarsAreGoneRunsNoInterruptTest) {
    DiagPort port;
    port.address = "0000:03:00.0";
    port.model = "gbe-eeprom";
    port.chip = "";
    DiagNodes nodes({port});
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    TEVO_ADAPTER_NODE* node = nodes.Open(0, kestrup_test::kGbeProfileFlags);
    ASSERT_NE(node, nullptr) << nodes.error();
    // Bus 3, device 0, function 0 is the address given to the port above. The BARs are cleared
    // only now because the open itself has to succeed first.
    kestrup_test::ClearBars(3, 0, 0);
    for (const u32 test : {kTestMsix, kTestInterrupt}) {
        s32 stop = 0;
        EXPECT_EQ(TevoPerformDiagnosticTest(node, nullptr, 0, test, &stop, nullptr, nullptr),
                  HWA_CANNOT_ACCESS_REGISTERS)
            << test;
    }
}

} // namespace kd_int
