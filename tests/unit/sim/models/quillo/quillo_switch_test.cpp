// The "quillo" model's switch commands: VSIs added and deleted with their counts, VEBs, each VSI's
// MAC/VLAN table, promiscuous bits by API version, ethertype and cloud filters, port parameters.
#include "quillo_rig.h"

namespace {

using namespace quillo_test;
namespace sw = hwasim::quillo::sw;

// Both elements exist before a test sends its first command; the first VSI added in the test below
// gets the next seid, 513.
constexpr std::uint16_t kPortSeid = 2, kMainVsi = 512;

// The constructor programs the PF queue, which the helpers below all send through, so a test can
// issue commands at once. Each helper waits for the write-back before it returns.
struct SwitchRig : QuilloRig {
    explicit SwitchRig(const std::string& keys = "") : QuilloRig(keys) { program(AqSet::Pf); }
    // Returns the whole write-back, not just the return code, because callers also read the new
    // seid (bytes 16-17), the VSI number (18-19) and the two counts (20-23). The first property
    // byte is set to 0x03 so that a test can find it again in the model's copy.
    Descriptor addVsi(std::uint16_t uplink, std::uint8_t vf = 0) {
        std::vector<std::uint8_t> properties(aq::kVsiPropertiesBytes, 0);
        properties[0] = 0x03;
        Descriptor d = Indirect(aq::kAddVsi, aq::kVsiPropertiesBytes, true);
        Put16(d, 16, uplink);
        d[18] = 1;
        d[20] = vf;
        return send(AqSet::Pf, d, &properties);
    }
    // Sends a command without a buffer. `words` pairs a byte offset in the descriptor with a
    // 16-bit value, so {18, 5} puts 5 in bytes 18-19; offsets not named stay zero. `back` receives
    // the write-back even when the command is refused.
    std::uint16_t direct(std::uint16_t opcode,
                         std::initializer_list<std::pair<std::size_t, std::uint16_t>> words,
                         Descriptor* back = nullptr) {
        Descriptor d = Command(opcode);
        for (const auto& [at, v] : words)
            Put16(d, at, v);
        const Descriptor b = send(AqSet::Pf, d);
        if (back)
            *back = b;
        return Get16(b, 6);
    }
    // 0x0250 / 0x0251 with `count` elements of MAC 02:00:00:00:00:n (n from 1), VLAN `vlan`.
    std::uint16_t macVlan(std::uint16_t opcode, std::uint16_t seidField, unsigned count, std::uint16_t flags,
                          std::uint16_t vlan = 0) {
        // Elements are 16 bytes, so 32 of them fill 512 bytes and a 33rd makes `Indirect` add the
        // large-buffer flag. `seidField` is sent as given, which lets a test leave out the valid
        // bit.
        std::vector<std::uint8_t> elements(16 * count, 0);
        for (unsigned i = 0; i < count; ++i) {
            std::uint8_t* e = elements.data() + 16 * i;
            e[0] = 0x02;
            e[5] = std::uint8_t(i + 1);
            e[6] = std::uint8_t(vlan);
            e[7] = std::uint8_t(vlan >> 8);
            e[8] = std::uint8_t(flags);
            e[9] = std::uint8_t(flags >> 8);
        }
        Descriptor d = Indirect(opcode, std::uint16_t(elements.size()), true);
        Put16(d, 16, std::uint16_t(count));
        Put16(d, 18, seidField);
        return retval(AqSet::Pf, d, &elements);
    }
    // `count` is passed apart from the bytes so that a test can claim more elements than the
    // buffer holds.
    std::uint16_t cloud(std::uint16_t opcode, std::vector<std::uint8_t> elements, std::uint8_t count) {
        Descriptor d = Indirect(opcode, std::uint16_t(elements.size()), true);
        d[16] = count;
        Put16(d, 18, kMainVsi);
        return retval(AqSet::Pf, d, &elements);
    }
};

TEST(QuilloSwitch, VsisAreAddedCountedAndDeleted) {
    SwitchRig rig("pf_count = 2");
    Descriptor back = rig.addVsi(kPortSeid, 3);
    ASSERT_EQ(Get16(back, 6), 0);
    const std::uint16_t seid = Get16(back, 16);
    EXPECT_EQ(seid, 513);
    EXPECT_EQ(Get16(back, 18), 2) << "the second VSI of PF 0 among two PFs";
    // Bytes 20 and 22 carry the VSIs in use and those still free: 2 and 382 here, 1 and 0 in the
    // full rig at the end.
    EXPECT_EQ(Get16(back, 20), 2);
    EXPECT_EQ(Get16(back, 22), 382);
    ASSERT_NE(rig.model().vsi(seid), nullptr);
    EXPECT_EQ(rig.model().vsi(seid)->vf, 3);
    EXPECT_EQ(rig.model().vsi(seid)->properties[0], 0x03);

    // An unknown uplink or a VSI as uplink; deletions of what may not go.
    EXPECT_EQ(Get16(rig.addVsi(999), 6), aq::kRcNoEntry);
    EXPECT_EQ(Get16(rig.addVsi(kMainVsi), 6), aq::kRcNoEntry);
    EXPECT_EQ(rig.direct(aq::kDeleteElement, {{16, kPortSeid}}), aq::kRcNotPermitted);
    EXPECT_EQ(rig.direct(aq::kDeleteElement, {{16, kMainVsi}}), aq::kRcBusy) << "the PF hangs from it";
    EXPECT_EQ(rig.direct(aq::kDeleteElement, {{16, 0}}), aq::kRcInvalid);
    EXPECT_EQ(rig.direct(aq::kDeleteElement, {{16, seid}}), 0);
    EXPECT_EQ(rig.direct(aq::kDeleteElement, {{16, seid}}), aq::kRcNoEntry);
    EXPECT_EQ(rig.model().vsi(seid), nullptr);

    // With room for a single VSI the main one already takes it, so the first add fails. The counts
    // are still filled in on that refusal.
    SwitchRig full("device_vsis = 1");
    back = full.addVsi(kPortSeid);
    EXPECT_EQ(Get16(back, 6), aq::kRcNoSpace);
    EXPECT_EQ(Get16(back, 20), 1);
    EXPECT_EQ(Get16(back, 22), 0);
}

TEST(QuilloSwitch, VebsGoBetweenThePortAndAVsiOrFloat) {
    SwitchRig rig;
    // The words are the uplink (16), the VSI below (18) and the flags (20). A zero seid on one
    // side only is refused, and zero on both sides passes only with flag 0x0001, as the floating
    // VEB further down shows.
    EXPECT_EQ(rig.direct(aq::kAddVeb, {{16, 0}, {18, 5}, {20, 0x0002}}), aq::kRcInvalid);
    EXPECT_EQ(rig.direct(aq::kAddVeb, {{16, kPortSeid}, {18, 0}, {20, 0x0002}}), aq::kRcInvalid);
    EXPECT_EQ(rig.direct(aq::kAddVeb, {{16, 0}, {18, 0}, {20, 0x0002}}), aq::kRcInvalid) << "not floating";
    // Here the two ends are swapped, with the VSI above and the port below.
    EXPECT_EQ(rig.direct(aq::kAddVeb, {{16, kMainVsi}, {18, kPortSeid}, {20, 0x0004}}), aq::kRcNoEntry);

    Descriptor back{};
    ASSERT_EQ(rig.direct(aq::kAddVeb, {{16, kPortSeid}, {18, kMainVsi}, {20, 0x0014}}, &back), 0);
    const std::uint16_t veb = Get16(back, 24);
    EXPECT_EQ(veb, sw::kVebSeids);
    // This reference follows the model's live list, so it is used again after the deletions below.
    const auto& elements = rig.model().switchElements();
    const auto main = std::find_if(elements.begin(), elements.end(),
                                   [](const hwasim::quillo::SwitchElement& e) { return e.seid == kMainVsi; });
    ASSERT_NE(main, elements.end());
    EXPECT_EQ(main->uplink, veb) << "the VSI now hangs from the VEB";
    ASSERT_EQ(rig.direct(aq::kGetVebParams, {{16, veb}}, &back), 0);
    EXPECT_EQ(Get16(back, 18), kPortSeid);
    EXPECT_EQ(Get16(back, 20), 0);
    EXPECT_EQ(rig.direct(aq::kGetVebParams, {{16, kMainVsi}}), aq::kRcNoEntry);
    // A second VSI below the VEB keeps it; once that is gone the VEB goes and gives the VSI it was added
    // above back to the port.
    back = rig.addVsi(veb);
    ASSERT_EQ(Get16(back, 6), 0);
    const std::uint16_t second = Get16(back, 16);
    EXPECT_EQ(rig.direct(aq::kDeleteElement, {{16, veb}}), aq::kRcBusy);
    EXPECT_EQ(rig.direct(aq::kDeleteElement, {{16, second}}), 0);
    EXPECT_EQ(rig.direct(aq::kDeleteElement, {{16, veb}}), 0);
    // The element is looked up afresh because the adds and deletes since may have moved the list's
    // contents and left `main` dangling.
    const auto back2 =
        std::find_if(elements.begin(), elements.end(),
                     [](const hwasim::quillo::SwitchElement& e) { return e.seid == kMainVsi; });
    ASSERT_NE(back2, elements.end());
    EXPECT_EQ(back2->uplink, kPortSeid);
    EXPECT_EQ(rig.direct(aq::kGetVebParams, {{16, veb}}), aq::kRcNoEntry);

    // Bytes 20-21 of the parameters tell the kinds apart, 1 for this floating VEB and 0 for the
    // earlier one. One VEB in use also shows that the deleted one is no longer counted.
    ASSERT_EQ(rig.direct(aq::kAddVeb, {{16, 0}, {18, 0}, {20, 0x0001 | 0x0002}}, &back), 0);
    const std::uint16_t floating = Get16(back, 24);
    ASSERT_EQ(rig.direct(aq::kGetVebParams, {{16, floating}}, &back), 0);
    EXPECT_EQ(Get16(back, 20), 1);
    EXPECT_EQ(Get16(back, 24), 1) << "VEBs in use";
    EXPECT_EQ(rig.direct(aq::kDeleteElement, {{16, floating}}), 0);
}

TEST(QuilloSwitch, MacVlanTablesKeepWhatTheHostSentPerVsi) {
    SwitchRig rig("macvlan_entries = 35");
    constexpr std::uint16_t kSeid = kMainVsi | sw::kSeidValid;
    // 33 elements need the large-buffer flag; each keeps its flags as sent.
    ASSERT_EQ(rig.macVlan(aq::kAddMacVlan, kSeid, 33, 0x0015), 0);
    // 33 elements are 528 bytes, over the 512 limit, so the flags are 0x2000 | 0x1000 | 0x0400 |
    // 0x0200 = 0x3600.
    ASSERT_EQ(rig.model().commands().back().flags, 0x3600);
    const hwasim::quillo::VsiState* v = rig.model().vsi(kMainVsi);
    ASSERT_EQ(v->macVlan.size(), 33u);
    EXPECT_EQ(v->macVlan[32].mac[5], 33);
    EXPECT_EQ(v->macVlan[0].flags, 0x0015);

    // `want` is the return code and `left` the table size afterwards. A refused command must leave
    // the size as it was, even when some of its elements could have been handled.
    struct Case {
        const char* what;
        std::uint16_t opcode, seid;
        unsigned count;
        std::uint16_t flags, vlan, want;
        std::size_t left;
    };
    // The cases share one rig and depend on their order. The table starts with 33 of 35 places
    // taken, the repeated add leaves it at 33, and the single removal takes out MAC 1, which the
    // last case then finds missing.
    const Case cases[] = {
        {"no seid flag", aq::kAddMacVlan, kMainVsi, 1, 0x0001, 7, aq::kRcInvalid, 33},
        {"not a VSI", aq::kAddMacVlan, kPortSeid | sw::kSeidValid, 1, 0x0001, 7, aq::kRcNoEntry, 33},
        {"7 new of 40 where 2 fit", aq::kAddMacVlan, kSeid, 40, 0x0001, 7, aq::kRcNoSpace, 33},
        {"the same 33 again", aq::kAddMacVlan, kSeid, 33, 0x0005, 0, 0, 33},
        {"one named on a VLAN, matched by its any-VLAN entry", aq::kRemoveMacVlan, kSeid, 1, 0x0001, 9, 0,
         32},
        {"34, of which one never was", aq::kRemoveMacVlan, kSeid, 34, 0x0005, 0, aq::kRcNoEntry, 32},
        {"33, of which one is gone", aq::kRemoveMacVlan, kSeid, 33, 0x0005, 0, aq::kRcNoEntry, 32},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rig.macVlan(c.opcode, c.seid, c.count, c.flags, c.vlan), c.want) << c.what;
        EXPECT_EQ(rig.model().vsi(kMainVsi)->macVlan.size(), c.left) << c.what;
    }
}

TEST(QuilloSwitch, PromiscuousBitsChangeOnlyWhatTheCommandNames) {
    // `want` is the return code, while `bits` are the VSI bits expected to be set among those in
    // `changed`.
    struct Case {
        const char* api;
        std::uint16_t state, changed, vlan, want, bits;
    };
    const Case cases[] = {
        {"1.4", 0x0001, 0x0001, 0, 0, 0x0001},           {"1.4", 0x8001, 0x8001, 0, aq::kRcInvalid, 0x0000},
        {"1.5", 0x8001, 0x8001, 0, 0, 0x8001},           {"1.9", 0x0007, 0x0007, 0, 0, 0x0007},
        {"1.9", 0x0002, 0x0002, 0x8000 | 10, 0, 0x0000}, // a VLAN's own bits
    };
    for (const Case& c : cases) {
        SwitchRig rig(std::string("api_version = \"") + c.api + "\"");
        hwasim::quillo::VsiState* v = rig.model().vsi(kMainVsi);
        v->promiscuous = 0x0004;
        // Bit 0x0004 is set beforehand to show what happens to bits the command doesn't name.
        // State and change 0x8001 give 0x8005 under 1.5, but under 1.4 the command is refused and
        // 0x0004 stays. The VLAN case also ends at 0x0004, since its 0x0002 goes to the entry for
        // VLAN 10 instead.
        const std::uint16_t want = std::uint16_t(c.want == 0 ? (0x0004 & ~c.changed) | c.bits : 0x0004);
        EXPECT_EQ(
            rig.direct(aq::kSetPromiscuous, {{16, c.state}, {18, c.changed}, {20, kMainVsi}, {22, c.vlan}}),
            c.want)
            << c.api << " " << c.state;
        EXPECT_EQ(v->promiscuous, want) << c.api << " " << c.state;
        if (c.vlan != 0) {
            EXPECT_EQ(v->vlanPromiscuous[10], c.state);
        }
    }
    SwitchRig rig;
    EXPECT_EQ(rig.direct(aq::kSetPromiscuous, {{16, 1}, {18, 1}, {20, kPortSeid}}), aq::kRcNoEntry);
}

TEST(QuilloSwitch, EthertypeAndCloudFiltersAndPortParameters) {
    // One place makes the second filter fail for lack of room. The first add reports this as 1
    // used and 0 free in bytes 16 and 18.
    SwitchRig rig("ethertype_filters = 1");
    Descriptor back{};
    ASSERT_EQ(rig.direct(aq::kAddEthertypeFilter, {{22, 0x8808}, {24, 0x000B}, {26, kMainVsi}}, &back), 0);
    EXPECT_EQ(Get16(back, 16), 1);
    EXPECT_EQ(Get16(back, 18), 0);
    ASSERT_EQ(rig.model().vsi(kMainVsi)->ethertype.size(), 1u);
    EXPECT_EQ(rig.model().vsi(kMainVsi)->ethertype[0].flags, 0x000B);
    EXPECT_EQ(rig.direct(aq::kAddEthertypeFilter, {{22, 0x88CC}, {24, 0x000B}, {26, kMainVsi}}),
              aq::kRcNoSpace);
    // The table is still full here, yet a seid that names no VSI is answered with no entry rather
    // than no space.
    EXPECT_EQ(rig.direct(aq::kAddEthertypeFilter, {{22, 0x8808}, {26, 0}}), aq::kRcNoEntry);
    EXPECT_EQ(rig.direct(aq::kRemoveEthertypeFilter, {{22, 0x88CC}, {24, 0x000B}, {26, kMainVsi}}),
              aq::kRcNoEntry);
    EXPECT_EQ(rig.direct(aq::kRemoveEthertypeFilter, {{22, 0x8808}, {24, 0x000B}, {26, kMainVsi}}), 0);
    EXPECT_TRUE(rig.model().vsi(kMainVsi)->ethertype.empty());

    // Cloud filters are kept as they came (the key in bytes 32-35), 64 or 128 bytes each.
    std::vector<std::uint8_t> two(128, 0);
    two[32 + 1] = 0x56;
    two[32 + 2] = 0x34;
    two[32 + 3] = 0x12;
    two[64 + 32] = 0x01;
    ASSERT_EQ(rig.cloud(aq::kAddCloudFilters, two, 2), 0);
    const auto& cloud = rig.model().vsi(kMainVsi)->cloud;
    ASSERT_EQ(cloud.size(), 2u);
    EXPECT_EQ(cloud[0][35], 0x12);
    EXPECT_EQ(cloud[0].size(), 64u);
    EXPECT_EQ(rig.cloud(aq::kAddCloudFilters, two, 3), aq::kRcInvalid) << "three need 192 bytes";
    // `other` becomes the first stored filter followed by one never added. The match in front must
    // not be removed when the second fails.
    std::vector<std::uint8_t> other(64, 0xAB);
    other.insert(other.begin(), two.begin(), two.begin() + 64);
    EXPECT_EQ(rig.cloud(aq::kRemoveCloudFilters, other, 2), aq::kRcNoEntry);
    EXPECT_EQ(cloud.size(), 2u) << "all or nothing";
    EXPECT_EQ(rig.cloud(aq::kRemoveCloudFilters, two, 2), 0);
    EXPECT_TRUE(cloud.empty());

    ASSERT_EQ(rig.direct(aq::kSetPortParameters, {{16, 0x0003}, {18, kMainVsi}}), 0);
    EXPECT_EQ(rig.model().portParameters().bits, 0x0003);
    EXPECT_EQ(rig.model().portParameters().seid, kMainVsi);
    // Unlike the call above, this one names a seid that does not exist, so the command is refused.
    EXPECT_EQ(rig.direct(aq::kSetPortParameters, {{16, 0x0003}, {18, 77}}), aq::kRcNoEntry);
}

} // namespace
