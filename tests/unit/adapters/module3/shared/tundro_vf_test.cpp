// The VF shared code against the model's scripted PF driver: the register translation, the reset
// handshake and its outcomes, the VF's messages (address, unicast entry, multicast list, VLAN), the link
// check and the stop, each reaching the PF's window through the VF's translated offsets.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "module3/shared/tundro_common.h"
#include "module3/shared/tundro_rx_filter.h"
#include "tundro_vf_view.h"

namespace {

using tundrotest::TundroVfTest;
namespace sr = hwasim::xgbe::sriovreg;

// An index other than 0, so that an access translated for the wrong VF lands on a different
// register. With four queues to a VF, VF 3 owns the PF's queues 12 to 15.
constexpr unsigned kVf = 3;

// Two records share one model here: Hw() is the PF, Vf() the virtual function whose register
// accesses are translated into the PF's window. Requests sent through Vf() are answered by the
// model's scripted PF driver, and the tests then look at the VF's record, the PF's registers or
// the requests that driver logged.
class TundroVf : public TundroVfTest {
  protected:
    // The VF's record starts out zeroed, with a mailbox poll count of 0. Until Reset has run, a
    // request such as tundro_set_vfta fails with TUNDRO_ERR_MBX.
    void Start(const std::string& keys = "", const std::string& chip = "t102",
               u16 vfDevice = TUNDRO_DEV_ID_T102_VF_1) {
        StartVf(chip, vfDevice, kVf, "mbx_pf_agent = true\n" + keys);
    }
    // The VF's reset as its adapter asks for it, then the handshake.
    s32 Reset() {
        tundro_write_reg(Vf(), TUNDRO_VFCTRL, TUNDRO_CTRL_RST);
        return tundro_reset_hw(Vf());
    }
    // The messages the PF driver took, oldest first, so back() is the latest. Word 0 holds the
    // message code with its argument from bit 16 up; the data follows from word 1.
    const std::vector<hwasim::xgbe::PfDriverAgent::Request>& Requests() {
        return Sriov().pfAgent().requests();
    }
    // Takes the PF's offsets: this read bypasses the VF's translation.
    u32 Peek(u32 offset) { return Model().registers().peek(offset); }
};

// The translation is a plain function of offset and VF index, so no board is booted for it.
TEST(TundroVfTranslation, RowsQueuesAndTheRest) {
    struct Case {
        u32 reg, vf, pf;
    };
    // Single registers step by 4 a VF: 0x0100 of VF 2 is 0x0B00 + 8 = 0x0B08. The mailbox steps by
    // 0x40: 0x0200 of VF 3 is 0x13000 + 0xC0. Queue registers count four queues a VF: 0x1068 is
    // queue 1, for VF 3 the PF's queue 13, at 0x1028 + 13 * 0x40 = 0x1368. From PF queue 64 on,
    // the receive queues continue at 0xD000, so 0x1028 of VF 16 is 0xD028. Offsets just past a
    // block (0x0240, 0x1100, 0x2100) or unaligned (0x0202) come back unchanged.
    const Case cases[] = {
        {0x0000, 5, 0x0314},  {0x0008, 9, 0x0008},  {0x0010, 9, 0x42A4},  {0x0048, 1, 0x0048},
        {0x0100, 2, 0x0B08},  {0x010C, 2, 0x0E08},  {0x0114, 1, 0x4D04},  {0x0140, 1, 0x4E04},
        {0x0200, 3, 0x130C0}, {0x020C, 3, 0x130CC}, {0x0210, 3, 0x130D0}, {0x023C, 63, 0x13FFC},
        {0x02FC, 7, 0x4C1C},  {0x0300, 7, 0xEA1C},  {0x101C, 2, 0x109C},  {0x1024, 1, 0xD060},
        {0x1034, 1, 0xD05C},  {0x201C, 2, 0x8308},  {0x2020, 2, 0x8410},  {0x2024, 2, 0x8414},
        {0x3190, 4, 0x3190},  {0x1028, 16, 0xD028}, {0x1068, 3, 0x1368},  {0x2028, 1, 0x6128},
        {0x105C, 2, 0x105C},  {0x10D8, 20, 0xD4D8}, {0x2038, 0, 0x6038},  {0x20FC, 15, 0x6FFC},
        {0x1100, 1, 0x1100},  {0x2100, 1, 0x2100},  {0x2014, 1, 0x2014},  {0x0240, 1, 0x0240},
        {0x0202, 1, 0x0202},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tundro_translate_vf_register(c.reg, c.vf), c.pf) << std::hex << c.reg << " of VF " << c.vf;
    }
}

TEST_F(TundroVf, FillLeavesWhatAVfCannotDoEmpty) {
    Start();
    EXPECT_EQ(Vf()->mac.type, u32(tundro_mac_t102_vf));
    EXPECT_EQ(tundro_get_num_of_tx_queues(Vf()), 1u);
    EXPECT_EQ(tundro_get_num_of_rx_queues(Vf()), 1u);
    EXPECT_TRUE(Vf()->mac.limited_platform);
    EXPECT_EQ(tundro_clear_hw_cntrs(Vf()), TUNDRO_NOT_IMPLEMENTED);
    EXPECT_EQ(tundro_get_bus_info(Vf()), TUNDRO_NOT_IMPLEMENTED);
    EXPECT_EQ(tundro_init_rx_addrs(Vf()), TUNDRO_NOT_IMPLEMENTED);
    EXPECT_EQ(tundro_clear_vfta(Vf()), TUNDRO_NOT_IMPLEMENTED);
    EXPECT_EQ(tundro_get_media_type(Vf()), 0u);
    EXPECT_EQ(tundro_setup_link(Vf(), TUNDRO_LINK_SPEED_10GB_FULL, false), 0);
    // Start and the address the PF handed out.
    const u8 perm[6] = {2, 0, 0, 0, 3, 4};
    // No reset has run, so the permanent address is put in by hand. The record began stopped and
    // with a zero mac.addr, so both checks below show the work of tundro_init_hw.
    std::memcpy(Vf()->mac.perm_addr, perm, 6);
    ASSERT_EQ(tundro_init_hw(Vf()), 0);
    EXPECT_FALSE(Vf()->adapter_stopped);
    EXPECT_EQ(std::memcmp(Vf()->mac.addr, perm, 6), 0);
}

// The handshake's outcomes: accepted, refused, a reply neither, no reply, a reset that never ends.
TEST_F(TundroVf, ResetHandshakeOutcomes) {
    struct Case {
        const char* keys;
        s32 result;
        bool newAddress;
        u32 filterType;
        bool taken; // the PF driver took the RESET message
    };
    // A refused reset still returns 0 and takes over the PF's filter type; only the address stays
    // as it was. In the three failing cases both the address and the filter type are left alone.
    const Case cases[] = {
        {"mbx_agent_mc_type = 2\n", 0, true, 2, true},
        {"mbx_agent_reset = \"refuse\"\nmbx_agent_mc_type = 1\n", 0, false, 1, true},
        {"mbx_agent_reset = \"garbage\"\n", TUNDRO_ERR_INVALID_MAC_ADDR, false, 3, true},
        {"mbx_agent_stall = true\n", TUNDRO_ERR_MBX, false, 3, false},
        {"vf_reset_stuck = true\n", TUNDRO_ERR_RESET_FAILED, false, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        Start(c.keys);
        const u8 before[6] = {0x0E, 1, 2, 3, 4, 5};
        std::memcpy(Vf()->mac.perm_addr, before, 6);
        // The scripted replies give 1 or 2, so a 3 after the reset means that the field was not
        // written.
        Vf()->mac.mc_filter_type = 3;
        EXPECT_EQ(Reset(), c.result);
        EXPECT_EQ(Vf()->mac.mc_filter_type, c.filterType);
        u8 expected[6];
        std::memcpy(expected, before, 6);
        if (c.newAddress) {
            // The PF's station address with VF index + 1 added to byte 2.
            const u32 low = Peek(TUNDRO_RAL0);
            const u32 high = Peek(TUNDRO_RAH0);
            // The low register holds address bytes 0 to 3, lowest byte first, and the high one
            // bytes 4 and 5.
            const u8 pf[6] = {u8(low), u8(low >> 8), u8(low >> 16), u8(low >> 24), u8(high), u8(high >> 8)};
            std::memcpy(expected, pf, 6);
            // For VF 3 this adds 4. The cast wraps at 256 and carries nothing into the next byte.
            expected[2] = u8(expected[2] + kVf + 1);
        }
        EXPECT_EQ(std::vector<u8>(Vf()->mac.perm_addr, Vf()->mac.perm_addr + 6),
                  std::vector<u8>(expected, expected + 6));
        // The poll count is set once the reset itself has finished, even if the message exchange
        // then fails; a reset that never ends leaves it at 0.
        EXPECT_EQ(Vf()->mbx.timeout, c.result == TUNDRO_ERR_RESET_FAILED ? 0u : 2000u);
        if (c.taken) {
            ASSERT_EQ(Requests().size(), 1u);
            EXPECT_EQ(Requests().back().words[0], TUNDRO_VFMSG_RESET);
            EXPECT_EQ(Requests().back().vf, kVf);
        } else {
            EXPECT_TRUE(Requests().empty());
        }
    }
}

// An accepted reply whose address is zero or a group address is refused: the VF keeps its last good
// address and filter type.
TEST_F(TundroVf, ResetRefusesAZeroOrGroupAddress) {
    // The second value puts 0x01 in byte 0 of the address, and the lowest bit of that byte marks a
    // group address.
    for (const u32 low : {0x00000000u, 0x00000301u}) {
        SCOPED_TRACE(low);
        Start("mbx_agent_mc_type = 2\n");
        // The PF's entry for this VF, which its driver hands out.
        tundro_write_reg(Hw(), TUNDRO_RAL(kVf + 1), low);
        tundro_write_reg(Hw(), TUNDRO_RAH(kVf + 1), TUNDRO_RAH_AV);
        const u8 before[6] = {0x0E, 1, 2, 3, 4, 5};
        std::memcpy(Vf()->mac.perm_addr, before, 6);
        Vf()->mac.mc_filter_type = 3;
        EXPECT_EQ(Reset(), TUNDRO_ERR_INVALID_MAC_ADDR);
        EXPECT_EQ(std::memcmp(Vf()->mac.perm_addr, before, 6), 0);
        EXPECT_EQ(Vf()->mac.mc_filter_type, 3u);
    }
}

// The reset clears the VF's four queues in the PF's window, and nothing beyond them.
TEST_F(TundroVf, ResetClearsOnlyTheVfsQueues) {
    Start();
    const u32 firstPfQueue = 4 * kVf;
    // Runs to 4 inclusive: queues 12 to 15 are the VF's, and queue 16, the first of VF 4, is
    // filled as well to show that the reset stops short of it.
    for (u32 q = 0; q <= 4; q++) {
        Model().registers().poke(0x1014 + 0x40 * (firstPfQueue + q), 0x1234);
        Model().registers().poke(0x6018 + 0x40 * (firstPfQueue + q), 0x55);
    }
    ASSERT_EQ(Reset(), 0);
    for (u32 q = 0; q < 4; q++) {
        SCOPED_TRACE(q);
        EXPECT_EQ(Peek(0x1014 + 0x40 * (firstPfQueue + q)), TUNDRO_VFSRRCTL_DEFAULT);
        EXPECT_EQ(Peek(0x6018 + 0x40 * (firstPfQueue + q)), 0u);
        EXPECT_EQ(Peek(0x600C + 0x40 * (firstPfQueue + q)), TUNDRO_VFTXCTL2_DEFAULT);
    }
    EXPECT_EQ(Peek(0x1014 + 0x40 * (firstPfQueue + 4)), 0x1234u) << "the next VF's queue";
    EXPECT_EQ(Peek(0x6018 + 0x40 * (firstPfQueue + 4)), 0x55u);
}

TEST_F(TundroVf, StopQuiesesTheVfsRegisters) {
    Start();
    // A bit besides the enable bit is set, so that the check after the stop can tell clearing one
    // bit from overwriting the register.
    Model().registers().poke(0x1028 + 0x40 * 4 * kVf, TUNDRO_VFXDCTL_ENABLE | 0x10);
    // From here the trace holds only what the stop writes, so the lists below must match exactly,
    // with no second write to the same register.
    hwahost::sim::ClearTrace();
    ASSERT_EQ(tundro_stop_adapter(Vf()), 0);
    EXPECT_TRUE(Vf()->adapter_stopped);
    EXPECT_EQ(kestrup_test::RegisterWritesTo(0x0E00 + 4 * kVf), std::vector<u32>{7});
    EXPECT_EQ(kestrup_test::RegisterWritesTo(0x6028 + 0x40 * 4 * kVf),
              std::vector<u32>{TUNDRO_VFTXDCTL_SWFLSH});
    EXPECT_EQ(Peek(0x1028 + 0x40 * 4 * kVf), 0x10u);
    EXPECT_EQ(kestrup_test::RegisterWritesTo(0xEA00 + 4 * kVf), std::vector<u32>{0});
    EXPECT_TRUE(kestrup_test::RegisterWritesTo(0x0E00).empty()) << "VF 0's registers are not touched";
}

// Address, unicast entry and VLAN requests, each accepted and refused.
TEST_F(TundroVf, AddressUnicastAndVlanRequests) {
    u8 addr[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    Start();
    ASSERT_EQ(Reset(), 0);
    ASSERT_EQ(tundro_set_rar(Vf(), 0, addr, 0, 1), 0);
    EXPECT_EQ(Requests().back().words[0], TUNDRO_VFMSG_SET_ADDRESS);
    // The address is packed lowest byte first: 02 11 22 33 becomes 0x33221102, and 44 55 fills the
    // low half of the next word.
    EXPECT_EQ(Requests().back().words[1], 0x33221102u);
    EXPECT_EQ(Requests().back().words[2], 0x5544u);
    EXPECT_EQ(Vf()->mac.ops.set_uc_addr(Vf(), 5, addr), TUNDRO_ERR_OUT_OF_MEM)
        << "the PF refuses unicast entries";
    EXPECT_EQ(Requests().back().words[0], TUNDRO_VFMSG_SET_UNICAST | 5u << 16);
    EXPECT_EQ(tundro_set_vfta(Vf(), 100, 0, true, false), 0);
    // The 1 from bit 16 up says that the VLAN is added; the id itself travels in word 1.
    EXPECT_EQ(Requests().back().words[0], TUNDRO_VFMSG_SET_VLAN | 1u << 16);
    EXPECT_EQ(Requests().back().words[1], 100u);

    // Everything refused: the address falls back to the permanent one.
    Start("mbx_agent_refuse = 0x54\n");
    ASSERT_EQ(Reset(), 0);
    // Cleared first, so that the match with the permanent address shows that the refused request
    // copied it.
    std::memset(Vf()->mac.addr, 0, 6);
    EXPECT_EQ(tundro_set_rar(Vf(), 0, addr, 0, 1), TUNDRO_ERR_MBX);
    EXPECT_EQ(std::memcmp(Vf()->mac.addr, Vf()->mac.perm_addr, 6), 0);
    // Unlike tundro_set_rar, which turns a refusal into TUNDRO_ERR_MBX, this call hands back the
    // NACK bit itself.
    EXPECT_EQ(tundro_set_vfta(Vf(), 7, 0, false, false), s32(TUNDRO_VFMSG_NACK));
    Start("mbx_agent_refuse = 0\n");
    ASSERT_EQ(Reset(), 0);
    EXPECT_EQ(Vf()->mac.ops.set_uc_addr(Vf(), 1, nullptr), 0);
    EXPECT_EQ(Requests().back().words[1], 0u) << "no address given";

    // No exchange at all before the reset set the poll count.
    Start();
    EXPECT_EQ(tundro_set_vfta(Vf(), 7, 0, true, false), TUNDRO_ERR_MBX);
}

// The list is cut to 30 hash values, two a word, by the filter type the PF gave.
TEST_F(TundroVf, MulticastListCappedAtThirty) {
    Start("mbx_agent_mc_type = 3\n");
    ASSERT_EQ(Reset(), 0);
    std::vector<u8> list(40 * 6);
    for (u32 i = 0; i < 40; i++) {
        list[6 * i] = 0x01;
        // Bytes 4 and 5 carry the index, since filter type 3 hashes just those two and the entries
        // must give different values.
        list[6 * i + 4] = u8(i);
        list[6 * i + 5] = u8(0x80 | i);
    }
    // The shared code walks the list through this callback: it returns the address at the cursor
    // and moves the cursor 6 bytes on to the next one.
    auto next = [](tundro_hw*, u8** cursor, u32* pool) -> u8* {
        u8* at = *cursor;
        *cursor += 6;
        *pool = 0;
        return at;
    };
    ASSERT_EQ(tundro_update_mc_addr_list(Vf(), list.data(), 40, next, true), 0);
    const auto& words = Requests().back().words;
    // The count in the message is 30 although 40 addresses were given, and the call still reports
    // success.
    EXPECT_EQ(words[0], TUNDRO_VFMSG_SET_MULTICAST | 30u << 16);
    for (u32 i = 0; i < 30; i++) {
        // For i = 5 this is 0x8505 & 0xFFF = 0x505. It sits in word 1 + 5 / 2 = 3, in the high
        // half because 5 is odd.
        const u32 hash = (u32(0x80 | i) << 8 | i) & 0xFFF; // filter type 3: bytes 4 and 5
        EXPECT_EQ((words[1 + i / 2] >> (16 * (i % 2))) & 0xFFFF, hash) << i;
    }
}

// The link check: down without the link bit, up once the PF's word carries CTS; the speed by code.
TEST_F(TundroVf, LinkCheck) {
    Start();
    u32 speed = 0xDEAD;
    bool up = true;
    EXPECT_EQ(tundro_check_link(Vf(), &speed, &up, false), 0);
    EXPECT_FALSE(up);
    EXPECT_EQ(speed, 0xDEADu) << "no link bit: the speed is left alone";

    ASSERT_EQ(Reset(), 0);
    // Bits 28 and up hold the speed code: 3 is 10 Gb here, and 2 further down is 1 Gb.
    Model().registers().poke(TUNDRO_LINKS, TUNDRO_VFLINKS_UP | 3u << 28);
    EXPECT_EQ(tundro_check_link(Vf(), &speed, &up, false), 0);
    EXPECT_FALSE(up) << "the reset reply carries no CTS";
    EXPECT_EQ(speed, TUNDRO_LINK_SPEED_10GB_FULL);
    u8 addr[6] = {2, 0, 0, 0, 0, 9};
    // This request is sent for its reply: it carries CTS, which the link check needs before it
    // reports the link as up.
    ASSERT_EQ(tundro_set_rar(Vf(), 0, addr, 0, 1), 0);
    EXPECT_EQ(tundro_check_link(Vf(), &speed, &up, false), 0);
    EXPECT_TRUE(up);
    EXPECT_FALSE(Vf()->mac.link_poll_needed);

    // A refusal without CTS reports -1.
    Start("mbx_agent_refuse = 0x10\nmbx_agent_cts = false\n");
    EXPECT_EQ(tundro_check_link(Vf(), &speed, &up, false), 0) << "no poll count yet: a poll is needed";
    ASSERT_EQ(Reset(), 0);
    Model().registers().poke(TUNDRO_LINKS, TUNDRO_VFLINKS_UP | 2u << 28);
    // The refused request has to come before the link check, which goes by the PF's last word: a
    // NACK without CTS makes it return -1, yet the speed is still filled in.
    EXPECT_EQ(tundro_set_vfta(Vf(), 1, 0, true, false), s32(TUNDRO_VFMSG_NACK));
    EXPECT_EQ(tundro_check_link(Vf(), &speed, &up, false), -1);
    EXPECT_FALSE(up);
    EXPECT_EQ(speed, TUNDRO_LINK_SPEED_1GB_FULL);
}

TEST_F(TundroVf, LinkSpeedByMac) {
    struct Case {
        const char* chip;
        u16 vfDevice;
        u32 links;
        u32 speed;
    };
    // The same bits mean different speeds by MAC: code 0 is no speed on the t102 but 10 Mb on the
    // t105, and code 3 with the alternative bit stays 10 Gb on the t102 but is 2.5 Gb on the
    // t106_a.
    const Case cases[] = {
        {"t102", TUNDRO_DEV_ID_T102_VF_1, 0u << 28, 0},
        {"t102", TUNDRO_DEV_ID_T102_VF_1, 1u << 28 | TUNDRO_VFLINKS_ALT_SPEED, TUNDRO_LINK_SPEED_100_FULL},
        {"t102", TUNDRO_DEV_ID_T102_VF_1, 3u << 28 | TUNDRO_VFLINKS_ALT_SPEED, TUNDRO_LINK_SPEED_10GB_FULL},
        {"t105", TUNDRO_DEV_ID_T105_VF_1, 0u << 28, TUNDRO_LINK_SPEED_10_FULL},
        {"t106_a", TUNDRO_DEV_ID_T106_A_VF_1, 3u << 28 | TUNDRO_VFLINKS_ALT_SPEED,
         TUNDRO_LINK_SPEED_2_5GB_FULL},
        {"t106_x", TUNDRO_DEV_ID_T106_X_VF_1, 3u << 28, TUNDRO_LINK_SPEED_10GB_FULL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.chip << " " << std::hex << c.links);
        Start("", c.chip, c.vfDevice);
        Model().registers().poke(TUNDRO_LINKS, TUNDRO_VFLINKS_UP | c.links);
        // A value that is no speed, so that the expected 0 of the first case shows that the field
        // was written.
        u32 speed = 0xDEAD;
        bool up = true;
        (void)tundro_check_link(Vf(), &speed, &up, false);
        EXPECT_EQ(speed, c.speed);
    }
}

} // namespace
