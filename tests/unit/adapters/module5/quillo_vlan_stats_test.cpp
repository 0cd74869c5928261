// VLAN filtering on the 40-gigabit adapter's main VSI and its statistics counters, against the simulated
// controller: the filters and VSI properties the firmware keeps, its refusals, and the counters read from
// the port's and the VSI's registers against the baselines of the last clear.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <cstring>
#include <string>
#include <vector>

#include "device_api.h"
#include "device_api2.h"
#include "device_i.h"
#include "hwadebug.h"
#include "hwastatus.h"
#include "module5/quillo_access.h"
#include "module5/quillo_i.h"
#include "module5/quillo_vlan_stats.h"
#include "module5/shared/quillo_devids.h"
#include "module5/shared/quillo_regs.h"
#include "hwahost/sim.h"
#include "hwasim/wire.h"
#include "quillo/quillo.h"
#include "quillo/quillo_data.h"
#include "quillo_open_fixture.h"
#include "trace_query.h"

namespace quillo_vlan_stats_test {
namespace {

using hwasim::quillo::AqFault;

constexpr u16 kReadMacAddress = 0x0107;
constexpr u16 kUpdateVsi = 0x0211;
constexpr u16 kGetVsi = 0x0212;
constexpr u16 kAddMacVlan = 0x0250;
constexpr u16 kRemoveMacVlan = 0x0251;
// PF 3 on port 1: its main VSI is the device's VSI 3 (seid 515), so port and VSI counters sit at different
// offsets.
constexpr const char* kPf3Port1 = "pf_id = 3\nport = 1";
constexpr u32 kPort = 1;
constexpr u32 kVsiNumber = 3;
constexpr u16 kMainVsi = 512 + kVsiNumber;

class QuilloVlanStats : public quillotest::QuilloOpenAdapterTest {
  protected:
    QuilloVlanStats()
        : QuilloOpenAdapterTest(HWA_DEBUG_ERRORS | HWA_DEBUG_QUEUES | HWA_DEBUG_SECURITY_OFFLOAD) {}

    // Opened as the diagnostics open it, with the switch configuration read as adapter start reads it.
    void OpenWithSwitch() {
        ASSERT_NO_FATAL_FAILURE(
            Open(kPf3Port1, {}, QUILLO_DEV_ID_NVM_CONFIG_A, HWA_INIT_FLAG_EXCLUSIVE | HWA_INIT_FLAG_TXRX));
        ASSERT_EQ(_HwaQuilloGetSwitchConfiguration(handle_), HWA_SUCCESS);
        ASSERT_EQ(Interface()->head.access.MainVsiSeid & 0xFFFF, kMainVsi);
        ASSERT_EQ(HwaReadAdapterMacAddress(handle_, mac_), HWA_SUCCESS);
        ASSERT_EQ(HwaGetPortNumber(handle_), kPort);
        Model().clearCommands();
        (void)Messages();
    }
    static const hwasim::quillo::VsiState& Vsi() { return *Model().vsi(kMainVsi); }
    static u8 Property(u32 byte) { return Vsi().properties[byte]; }
    // The VLAN ids of the main VSI's filters for the adapter's address.
    std::vector<u16> FilteredVlans() const {
        std::vector<u16> out;
        for (const auto& e : Vsi().macVlan) {
            if (std::memcmp(e.mac.data(), mac_, sizeof(mac_)) == 0 && (e.flags & 0x1) != 0) {
                out.push_back(e.vlan);
            }
        }
        return out;
    }
    // The switch commands sent (the address read before them left out).
    static std::vector<u16> Opcodes() {
        std::vector<u16> out;
        for (const auto& c : Model().commands()) {
            if (c.opcode != kReadMacAddress) {
                out.push_back(c.opcode);
            }
        }
        return out;
    }
    static void Refuse(u16 opcode) {
        Model().knobs().aqFault = AqFault::Retval;
        Model().knobs().aqFaultOpcode = opcode;
        Model().knobs().aqFaultRetval = 0x0002;
    }
    // Only the `after`+1-th command of `opcode` from now on is refused.
    static void RefuseOnce(u16 opcode, u32 after) {
        Refuse(opcode);
        Model().knobs().aqFaultCount = 1;
        Model().knobs().aqFaultAfter = after;
        Model().rearmAqFault();
    }
    static void Accept() {
        Model().knobs().aqFault = AqFault::None;
        Model().knobs().aqFaultCount = 0;
        Model().knobs().aqFaultAfter = 0;
    }

    u8 mac_[6] = {};
};

std::vector<u16> Range(u16 first, u16 count) {
    std::vector<u16> out;
    for (u16 i = 0; i < count; i++) {
        out.push_back(static_cast<u16>(first + i));
    }
    return out;
}

// The block of VLANs 1 .. 127 for the adapter's address, the VSI letting them through, the receive queues on
// 32-byte descriptors; the flag answers for ids below 128 only.
TEST_F(QuilloVlanStats, BlockOfVlans) {
    ASSERT_NO_FATAL_FAILURE(OpenWithSwitch());
    EXPECT_EQ(HwaEnableVlanFiltering(handle_, TRUE), HWA_SUCCESS);
    EXPECT_EQ(FilteredVlans(), Range(1, 127));
    EXPECT_EQ(Property(12), 0x03);
    EXPECT_EQ(Property(6) & 0x06, 0x06);
    EXPECT_EQ(HwaGetRxDescriptorType(handle_), 1u);
    EXPECT_TRUE(HwaIsVlanFilterEnabled(handle_, 127));
    EXPECT_TRUE(HwaIsVlanFilterEnabled(handle_, 0));
    EXPECT_FALSE(HwaIsVlanFilterEnabled(handle_, 128));

    // A second enable takes the installed filters away first, then adds them again.
    Model().clearCommands();
    EXPECT_EQ(HwaEnableVlanFiltering(handle_, TRUE), HWA_SUCCESS);
    EXPECT_EQ(Opcodes(), (std::vector<u16>{kRemoveMacVlan, kUpdateVsi, kAddMacVlan}));
    EXPECT_EQ(FilteredVlans(), Range(1, 127));

    EXPECT_EQ(HwaEnableVlanFiltering(handle_, FALSE), HWA_SUCCESS);
    EXPECT_TRUE(FilteredVlans().empty());
    EXPECT_FALSE(HwaIsVlanFilterEnabled(handle_, 1));
}

// A port VLAN: one filter, the VSI tagging VLAN 100 (mode 0x1F); taking it away reads the VSI afresh and
// writes mode 3. Whatever the ids of the call, the filters removed are those installed: a disable after a
// port VLAN, or a port VLAN after the block, leaves no filter behind.
TEST_F(QuilloVlanStats, PortVlan) {
    ASSERT_NO_FATAL_FAILURE(OpenWithSwitch());
    ASSERT_EQ(HwaEnableVlanFiltering(handle_, TRUE), HWA_SUCCESS);
    EXPECT_EQ(_HwaQuilloSetupVlanFilteringEx(handle_, TRUE, TRUE, 100), HWA_SUCCESS);
    EXPECT_EQ(FilteredVlans(), (std::vector<u16>{100}));
    EXPECT_EQ(Property(12), 0x1F);
    EXPECT_EQ(Property(8) | Property(9) << 8, 100);
    EXPECT_EQ(Property(6) & 0x06, 0);

    Model().clearCommands();
    EXPECT_EQ(_HwaQuilloSetupVlanFilteringEx(handle_, FALSE, TRUE, 100), HWA_SUCCESS);
    EXPECT_EQ(Opcodes(), (std::vector<u16>{kRemoveMacVlan, kGetVsi, kUpdateVsi}));
    EXPECT_EQ(Property(12), 0x03);
    EXPECT_TRUE(FilteredVlans().empty());

    ASSERT_EQ(_HwaQuilloSetupVlanFilteringEx(handle_, TRUE, TRUE, 200), HWA_SUCCESS);
    EXPECT_EQ(HwaEnableVlanFiltering(handle_, FALSE), HWA_SUCCESS);
    EXPECT_TRUE(FilteredVlans().empty());

    // A block that would run past VLAN 4095 is refused before anything is sent.
    Model().clearCommands();
    EXPECT_EQ(_HwaQuilloSetupVlanFilteringEx(handle_, TRUE, FALSE, 4000), HWA_PARAMETER_INVALID);
    EXPECT_TRUE(Model().commands().empty());
}

TEST_F(QuilloVlanStats, FirmwareRefusals) {
    struct Case {
        const char* name;
        bool installFirst; // a block installed before the call
        u16 refused;
        BOOLEAN enable;
        BOOLEAN single;
        const char* said; // nullptr: no message
        bool flagAfter;
        std::vector<u16> vlansAfter;
    };
    const Case cases[] = {
        {"add", false, kAddMacVlan, TRUE, FALSE, "Unable to enable VLAN tagging", false, {}},
        {"update",
         false,
         kUpdateVsi,
         TRUE,
         TRUE,
         "_HwaQuilloSetupVlanFilteringEx: Error - failed to setup VSI loopback (SC -53)",
         false,
         {}},
        // Filters the firmware would not remove are still installed: the flag says so.
        {"remove on disable", true, kRemoveMacVlan, FALSE, FALSE, "Unable to disable VLAN tagging", true,
         Range(1, 127)},
        {"remove on enable", true, kRemoveMacVlan, TRUE, FALSE, "Unable to disable VLAN tagging", true,
         Range(1, 127)},
        // The filters removed before the refused read are put back.
        {"read of the VSI", true, kGetVsi, FALSE, TRUE, nullptr, true, Range(1, 127)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(OpenWithSwitch());
        if (c.installFirst) {
            ASSERT_EQ(HwaEnableVlanFiltering(handle_, TRUE), HWA_SUCCESS);
        }
        (void)Messages();
        Refuse(c.refused);
        EXPECT_EQ(_HwaQuilloSetupVlanFilteringEx(handle_, c.enable, c.single, 1),
                  HWA_ADMIN_QUEUE_COMMAND_FAILED);
        Accept();
        if (c.said != nullptr) {
            EXPECT_TRUE(Said(c.said));
        }
        EXPECT_EQ(HwaIsVlanFilterEnabled(handle_, 1) == TRUE, c.flagAfter);
        EXPECT_EQ(FilteredVlans(), c.vlansAfter);
    }
}

// What VLAN filtering leaves behind: the main VSI's properties on the device (bytes 0-1 name the sections an
// update carried, not a setting), its filters, the properties the library keeps and the flag.
struct VlanState {
    std::vector<u8> device;
    std::vector<u16> filters;
    std::vector<u8> stored;
    bool flag;
    bool operator==(const VlanState&) const = default;
};

// Each VLAN operation with every one of its firmware commands refused in turn: the call fails and leaves
// the device, the stored properties and the flag as they were, and the same call once more, the firmware
// willing, does the whole work.
TEST_F(QuilloVlanStats, ARefusedStepLeavesEverythingAsItWasAndARetryDoesTheWork) {
    using Call = std::function<HWA_STATUS(HWA_ADAPTER_HANDLE)>;
    const Call none = [](HWA_ADAPTER_HANDLE) { return HWA_SUCCESS; };
    const Call block = [](HWA_ADAPTER_HANDLE h) { return HwaEnableVlanFiltering(h, TRUE); };
    const Call portVlan = [](HWA_ADAPTER_HANDLE h) {
        return _HwaQuilloSetupVlanFilteringEx(h, TRUE, TRUE, 100);
    };
    struct Case {
        const char* name;
        Call before;
        Call call;
        std::vector<u16> commands; // what the call sends when the firmware takes everything
    };
    const Case cases[] = {
        {"enable", none, block, {kUpdateVsi, kAddMacVlan}},
        {"enable again", block, block, {kRemoveMacVlan, kUpdateVsi, kAddMacVlan}},
        {"disable",
         block,
         [](HWA_ADAPTER_HANDLE h) { return HwaEnableVlanFiltering(h, FALSE); },
         {kRemoveMacVlan}},
        {"port VLAN enable", none, portVlan, {kUpdateVsi, kAddMacVlan}},
        {"port VLAN after the block", block, portVlan, {kRemoveMacVlan, kUpdateVsi, kAddMacVlan}},
        {"port VLAN disable",
         portVlan,
         [](HWA_ADAPTER_HANDLE h) { return _HwaQuilloSetupVlanFilteringEx(h, FALSE, TRUE, 100); },
         {kRemoveMacVlan, kGetVsi, kUpdateVsi}},
        {"tag change",
         portVlan,
         [](HWA_ADAPTER_HANDLE h) { return _HwaQuilloChangeVlanTag(h, 200); },
         {kGetVsi, kUpdateVsi}},
    };
    const auto state = [&] {
        const auto& info = Interface()->head.access.MainVsiContext.info;
        return VlanState{std::vector<u8>(Vsi().properties.begin() + 2, Vsi().properties.end()),
                         FilteredVlans(), std::vector<u8>(std::begin(info), std::end(info)),
                         HwaIsVlanFilterEnabled(handle_, 1) == TRUE};
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(OpenWithSwitch());
        ASSERT_EQ(c.before(handle_), HWA_SUCCESS);
        Model().clearCommands();
        ASSERT_EQ(c.call(handle_), HWA_SUCCESS);
        ASSERT_EQ(Opcodes(), c.commands);
        const VlanState done = state();

        for (size_t k = 0; k < c.commands.size(); k++) {
            SCOPED_TRACE(k);
            ASSERT_NO_FATAL_FAILURE(OpenWithSwitch());
            ASSERT_EQ(c.before(handle_), HWA_SUCCESS);
            const VlanState before = state();
            const u16 opcode = c.commands[k];
            RefuseOnce(opcode,
                       static_cast<u32>(std::count(c.commands.begin(), c.commands.begin() + k, opcode)));
            EXPECT_EQ(c.call(handle_), HWA_ADMIN_QUEUE_COMMAND_FAILED);
            Accept();
            EXPECT_EQ(state(), before);
            EXPECT_EQ(c.call(handle_), HWA_SUCCESS);
            EXPECT_EQ(state(), done);
        }
    }
}

// An adapter reset gives the switch back to the firmware, the filters with it: the flag says so, and the
// next enable installs them without looking for the old ones.
TEST_F(QuilloVlanStats, AnAdapterResetTakesTheFiltersAway) {
    ASSERT_NO_FATAL_FAILURE(OpenWithSwitch());
    ASSERT_EQ(HwaEnableVlanFiltering(handle_, TRUE), HWA_SUCCESS);
    ASSERT_EQ(HwaResetAdapter(handle_), HWA_SUCCESS);
    EXPECT_TRUE(FilteredVlans().empty());
    EXPECT_FALSE(HwaIsVlanFilterEnabled(handle_, 1));
    Model().clearCommands();
    EXPECT_EQ(HwaEnableVlanFiltering(handle_, TRUE), HWA_SUCCESS);
    EXPECT_EQ(Opcodes(), (std::vector<u16>{kUpdateVsi, kAddMacVlan}));
    EXPECT_EQ(FilteredVlans(), Range(1, 127));
}

TEST_F(QuilloVlanStats, ChangeVlanTag) {
    ASSERT_NO_FATAL_FAILURE(OpenWithSwitch());
    ASSERT_EQ(HwaEnableVlanFiltering(handle_, TRUE), HWA_SUCCESS);
    EXPECT_EQ(_HwaQuilloChangeVlanTag(handle_, 0x123), HWA_SUCCESS);
    EXPECT_EQ(Property(8) | Property(9) << 8, 0x123);
    EXPECT_EQ(FilteredVlans(), Range(1, 127)) << "the filters stay";

    const std::pair<u16, const char*> refusals[] = {
        {kGetVsi, "_HwaQuilloChangeVlanTag: Error - failed to read VSI configuration (SC -53)"},
        {kUpdateVsi, "_HwaQuilloChangeVlanTag: Error - failed to setup VSI configuration (SC -53)"}};
    for (const auto& [opcode, said] : refusals) {
        SCOPED_TRACE(opcode);
        Refuse(opcode);
        EXPECT_EQ(_HwaQuilloChangeVlanTag(handle_, 0x456), HWA_ADMIN_QUEUE_COMMAND_FAILED);
        Accept();
        EXPECT_TRUE(Said(said));
        EXPECT_EQ(Property(8) | Property(9) << 8, 0x123);
    }
}

// ---- statistics ----

// Where an entry's counter lives: its low register (before the port or VSI offset), 48 bits wide or 32.
struct Counter {
    u32 entry;
    u32 reg;
    bool wide;
    bool vsi;
};
// One counter of each kind of run, first and last of runs included.
constexpr Counter kSampled[] = {
    {0, 0x300000, true, false},   {3, 0x3005E0, true, false},   {4, 0x300600, false, false},
    {6, 0x300680, true, false},   {9, 0x300A00, true, false},   {10, 0x348000, false, false},
    {13, 0x300080, false, false}, {21, 0x300180, false, false}, {36, 0x300360, false, false},
    {54, 0x300960, false, false}, {62, 0x300460, false, false}, {67, 0x300500, true, false},
    {69, 0x300520, true, false},  {78, 0x300720, true, false},  {80, 0x300740, true, false},
    {81, 0x300060, false, false}, {90, 0x358000, true, true},   {93, 0x36D800, true, true},
    {95, 0x36E400, false, true},  {99, 0x33D800, true, true},   {101, 0x344000, false, true},
};
constexpr u32 kAlwaysZero[] = {5, 11, 12, 68, 79, 82, 83, 84, 85, 86, 87, 88, 89, 100};

class QuilloStatistics : public QuilloVlanStats {
  protected:
    static u32 Place(const Counter& c) { return c.reg + 8 * (c.vsi ? kVsiNumber : kPort); }
    static u32 Pattern(u32 offset) { return offset ^ 0x5A000000u; }
    static u64 Expected(const Counter& c) {
        const u32 at = Place(c);
        return c.wide ? static_cast<u64>(Pattern(at + 4)) << 32 | Pattern(at) : Pattern(at);
    }
    // What a register reads: a statistics register its counter's word, any other its storage.
    static void Poke(u32 offset, u32 value) {
        if (!Model().data().setCounterWord(offset, value)) {
            Model().registers().poke(offset, value);
        }
    }
    // Every register of the statistics blocks holds a value of its own.
    static void FillCounters() {
        for (u32 offset = 0x300000; offset < 0x300A40; offset += 4) {
            Poke(offset, Pattern(offset));
        }
        for (const Counter& c : kSampled) {
            Poke(Place(c), Pattern(Place(c)));
            Poke(Place(c) + 4, Pattern(Place(c) + 4));
        }
    }
    static void Set(const Counter& c, u64 value) {
        Poke(Place(c), static_cast<u32>(value));
        if (c.wide) {
            Poke(Place(c) + 4, static_cast<u32>(value >> 32));
        }
    }
    HWA_QUILLO_STATISTICS Read() {
        HWA_QUILLO_STATISTICS s{};
        EXPECT_EQ(HwaGetAdapterStatistics(handle_, &s, sizeof(s)), HWA_SUCCESS);
        return s;
    }
};

// Before any clear the entries are the raw readings of the port's and the VSI's registers, pairs as 48-bit
// counters; the entries without a register stay 0. After the clear every entry counts from 0.
TEST_F(QuilloStatistics, ReadingsAndBaselines) {
    ASSERT_NO_FATAL_FAILURE(OpenWithSwitch());
    FillCounters();
    HWA_QUILLO_STATISTICS s = Read();
    for (const Counter& c : kSampled) {
        EXPECT_EQ(s.Entries[c.entry], Expected(c)) << "entry " << c.entry;
    }
    for (u32 entry : kAlwaysZero) {
        EXPECT_EQ(s.Entries[entry], 0u) << "entry " << entry;
    }

    EXPECT_EQ(HwaClearAdapterStatistics(handle_), HWA_SUCCESS);
    s = Read();
    for (u64 entry : s.Entries) {
        EXPECT_EQ(entry, 0u);
    }
    // Events since the clear.
    const Counter& bytes = kSampled[0];
    const Counter& crc = kSampled[6];
    const Counter& vsi = kSampled[17];
    Set(bytes, Expected(bytes) + 5);
    Set(vsi, Expected(vsi) + 7);
    s = Read();
    EXPECT_EQ(s.Entries[bytes.entry], 5u);
    EXPECT_EQ(s.Entries[vsi.entry], 7u);

    // Counters that wrapped since the clear (48 and 32 bits) count on across the wrap.
    Set(bytes, 0xFFFFFFFFFFF0ull);
    Set(crc, 0xFFFFFFF0u);
    ASSERT_EQ(HwaClearAdapterStatistics(handle_), HWA_SUCCESS);
    Set(bytes, 0x10);
    Set(crc, 0x10);
    s = Read();
    EXPECT_EQ(s.Entries[bytes.entry], 0x20u);
    EXPECT_EQ(s.Entries[crc.entry], 0x20u);
}

// The packet totals refresh their own direction only; GetHwStatFailures counts CRC errors since the clear
// and leaves the entry counting from the clear as every other entry does.
TEST_F(QuilloStatistics, TotalsAndFailures) {
    ASSERT_NO_FATAL_FAILURE(OpenWithSwitch());
    FillCounters();
    ASSERT_EQ(HwaClearAdapterStatistics(handle_), HWA_SUCCESS);
    const Counter& received = kSampled[0];
    const Counter& sent = kSampled[3];
    const Counter& crc = kSampled[6];
    Set(received, Expected(received) + 3);
    Set(sent, Expected(sent) + 4);
    Set(crc, Expected(crc) + 9);
    const HWA_QUILLO_STATISTICS& s = Interface()->Statistics;
    EXPECT_EQ(HwaUpdateTotalPacketCounts(handle_, TRUE, FALSE), HWA_SUCCESS);
    EXPECT_EQ(s.Entries[sent.entry], 4u);
    EXPECT_EQ(s.Entries[received.entry], 0u);
    EXPECT_EQ(HwaUpdateTotalPacketCounts(handle_, FALSE, TRUE), HWA_SUCCESS);
    EXPECT_EQ(s.Entries[received.entry], 3u);
    EXPECT_EQ(s.Entries[crc.entry], 0u) << "only a full read refreshes the error counters";

    EXPECT_EQ(HwaGetHwStatFailures(handle_), 9u);
    EXPECT_EQ(s.Entries[crc.entry], 9u);
}

// Frames the port receives move the counters the hardware keeps for them; a bad check sequence is a CRC
// error GetHwStatFailures reports.
TEST_F(QuilloStatistics, CountsFramesReceived) {
    ASSERT_NO_FATAL_FAILURE(OpenWithSwitch());
    ASSERT_EQ(HwaStartAdapter(handle_), HWA_SUCCESS);
    ASSERT_EQ(HwaClearAdapterStatistics(handle_), HWA_SUCCESS);
    std::vector<u8> unicast(mac_, mac_ + 6);
    unicast.insert(unicast.end(), {0x02, 0, 0, 0, 0, 0x01, 0x08, 0x00});
    unicast.resize(60, 0x5A); // 64 bytes with the check sequence
    std::vector<u8> broadcast(6, 0xFF);
    broadcast.insert(broadcast.end(), {0x02, 0, 0, 0, 0, 0x01, 0x08, 0x00});
    broadcast.resize(100, 0xA5); // 104
    std::vector<u8> bad = hwasim::WithFcs(unicast);
    bad.back() ^= 0xFF;
    Model().data().frameArrived(hwasim::WithFcs(unicast));
    Model().data().frameArrived(hwasim::WithFcs(unicast));
    Model().data().frameArrived(hwasim::WithFcs(broadcast));
    Model().data().frameArrived(bad);

    const HWA_QUILLO_STATISTICS s = Read();
    EXPECT_EQ(s.Entries[0], 2u * 64 + 104) << "octets received";
    EXPECT_EQ(s.Entries[1], 2u) << "unicast";
    EXPECT_EQ(s.Entries[3], 1u) << "broadcast";
    EXPECT_EQ(s.Entries[63], 2u) << "64-byte frames";
    EXPECT_EQ(s.Entries[64], 1u) << "65 to 127 bytes";
    EXPECT_EQ(s.Entries[HWA_QUILLO_STAT_CRC_ERRORS], 1u);
    EXPECT_EQ(s.Entries[6], 0u) << "nothing sent";
    EXPECT_EQ(HwaGetHwStatFailures(handle_), 1u);
}

// The VSI number is the firmware's: one beyond the switch's VSIs names no counter of a VSI (its registers
// would be other VSI arrays' or none at all). Its entries stay as they were; the port's are read as ever.
TEST_F(QuilloStatistics, AVsiNumberBeyondTheSwitchsReadsNoVsiCounter) {
    ASSERT_NO_FATAL_FAILURE(OpenWithSwitch());
    FillCounters();
    for (const u16 vsi : {u16{384}, u16{0xFFFF}}) {
        SCOPED_TRACE(vsi);
        Interface()->head.access.MainVsiContext.vsi_number = vsi;
        hwahost::sim::ClearTrace();
        const HWA_QUILLO_STATISTICS s = Read();
        ASSERT_EQ(HwaUpdateTotalPacketCounts(handle_, TRUE, TRUE), HWA_SUCCESS);
        for (const kestrup_test::TraceAccess& a :
             kestrup_test::TraceAccesses({.space = hwasim::Space::Memory, .bar = 0})) {
            // Above the port's first block only the port's transmit counter at 0x348000 is read.
            const bool vsiBlock = a.offset >= 0x310000 && a.offset != 0x348000 + 8 * kPort;
            EXPECT_FALSE(vsiBlock) << std::hex << a.offset;
        }
        for (const Counter& c : kSampled) {
            EXPECT_EQ(s.Entries[c.entry], c.vsi ? 0u : Expected(c)) << "entry " << c.entry;
        }
    }
}

// The length is looked at before the buffer (the device layer's own call refuses a NULL buffer first).
TEST_F(QuilloStatistics, BufferChecks) {
    ASSERT_NO_FATAL_FAILURE(OpenWithSwitch());
    const auto get = _HwaAdapterOf(handle_)->Functions.GetAdapterStatistics;
    ASSERT_NE(get, nullptr);
    std::array<u8, HWA_QUILLO_STATISTICS_BYTES> buffer{};
    EXPECT_EQ(get(handle_, nullptr, HWA_QUILLO_STATISTICS_BYTES - 1), HWA_NOT_ENOUGH_SPACE);
    EXPECT_EQ(get(handle_, buffer.data(), HWA_QUILLO_STATISTICS_BYTES - 1), HWA_NOT_ENOUGH_SPACE);
    EXPECT_EQ(get(handle_, nullptr, HWA_QUILLO_STATISTICS_BYTES), HWA_PARAMETER_INVALID);
    EXPECT_EQ(get(handle_, buffer.data(), HWA_QUILLO_STATISTICS_BYTES), HWA_SUCCESS);
}

} // namespace
} // namespace quillo_vlan_stats_test
