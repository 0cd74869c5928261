// The virtual function's MAC operations against the model's scripted PF driver: reset and its reply, the
// station address and its refusal, multicast hashes and lists, the link check and the further requests.
#include <algorithm>
#include <array>

#include "mbx_fixture.h"

namespace mbxtest {
namespace {

using hwasim::gbe::MacAddress;

class VfTest : public MbxTest {
  protected:
    // The PF with its scripted driver, and the VF after its reset.
    void StartAndReset(const std::string& keys = "") {
        StartPfAndVf("mbx_responder = true\n" + keys);
        Responder().setMac(kVf, kPfGiven);
        ASSERT_EQ(vesk_reset_hw(&vf_), VESK_OK);
        Responder().clearRequests();
        (void)Messages();
    }
    static const hwasim::gbe::GbePfResponder::Request& LastRequest() { return Responder().requests().back(); }

    static constexpr MacAddress kPfGiven{0x02, 0x00, 0x00, 0x11, 0x22, 0x33};
};

TEST_F(VfTest, MulticastHashesUseAddressBytesFourAndFive) {
    StartPfAndVf();
    struct Case {
        std::array<u8, 6> address;
        u32 hash;
    };
    const Case cases[] = {
        {{0x01, 0x00, 0x5E, 0x00, 0x00, 0xFB}, 0xFB0},
        {{0x33, 0x33, 0x00, 0x00, 0x00, 0x01}, 0x010},
        {{0x01, 0x00, 0x5E, 0x7F, 0xFF, 0xFA}, 0xFAF},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vesk_hash_mc_addr_vf(&vf_, c.address.data()), c.hash);
    }
    // A table of 4096 registers (131072 hash values) takes 17 bits: byte 4 moves up one bit.
    vf_.mac.mta_size = 4096;
    const u8 wide[6] = {0x01, 0x00, 0x5E, 0x00, 0x81, 0x01};
    EXPECT_EQ(vesk_hash_mc_addr_vf(&vf_, wide), 0x302u);
}

TEST_F(VfTest, ResetTakesThePfsAddressAndRefusesAnyOtherReply) {
    StartPfAndVf("mbx_responder = true\n");
    Responder().setMac(kVf, kPfGiven);
    _HwaSetDebugMask(HWA_DEBUG_SHARED_CODE);
    EXPECT_EQ(vesk_reset_hw(&vf_), VESK_OK);
    EXPECT_TRUE(std::equal(kPfGiven.begin(), kPfGiven.end(), vf_.mac.permanent_addr));
    EXPECT_EQ(vf_.mbx.poll_limit, 2000u);
    EXPECT_EQ(VfWritesTo(VESK_CTRL), std::vector<u32>{VESK_CTRL_DEVICE_RESET});
    EXPECT_EQ(Count(Messages(), "vesk_reset_hw_vf: Issuing a function level reset to MAC"), 1);
    ASSERT_EQ(Responder().requests().size(), 1u);
    EXPECT_EQ(LastRequest().words[0], VESK_VF_MSG_RESET);

    Responder().setMac(kVf, MacAddress{0x02, 9, 9, 9, 9, 9});
    Responder().setResetReply(0x40000001);
    EXPECT_EQ(vesk_reset_hw(&vf_), VESK_E_MAC_TYPE);
    EXPECT_TRUE(std::equal(kPfGiven.begin(), kPfGiven.end(), vf_.mac.permanent_addr)) << "left as it was";

    // An acknowledged reply whose address no station can have (group, all zero, all ones) is refused too.
    Responder().setResetReply(std::nullopt);
    for (const MacAddress& given : {MacAddress{0x01, 0x00, 0x5E, 0x00, 0x00, 0x01}, MacAddress{},
                                    MacAddress{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}) {
        Responder().setMac(kVf, given);
        EXPECT_EQ(vesk_reset_hw(&vf_), VESK_E_MAC_TYPE);
        EXPECT_TRUE(std::equal(kPfGiven.begin(), kPfGiven.end(), vf_.mac.permanent_addr)) << "left as it was";
    }

    // A silent PF: the reply never comes and the wait's failure is returned.
    Responder().setSilent(true);
    EXPECT_EQ(vesk_reset_hw(&vf_), VESK_E_MAILBOX);
    EXPECT_EQ(vf_.mbx.poll_limit, 0u);
}

TEST_F(VfTest, ResetIndicationThatStaysGivesMacTypeError) {
    StartPfAndVf("mbx_responder = true\nmbx_vf_reset_us = 5000\n");
    EXPECT_EQ(vesk_reset_hw(&vf_), VESK_E_MAC_TYPE);
    EXPECT_EQ(vf_.mbx.poll_limit, 0u) << "no request was sent";
    EXPECT_TRUE(Responder().requests().empty());
}

TEST_F(VfTest, MulticastListCarriesThirtyHashesAndTheOverflowBit) {
    StartAndReset();
    std::vector<u8> addresses;
    for (u8 i = 0; i < 32; i++) {
        const u8 a[6] = {0x01, 0x00, 0x5E, 0x00, i, static_cast<u8>(0x10 + i)};
        addresses.insert(addresses.end(), a, a + 6);
    }
    EXPECT_EQ(vesk_update_mc_addr_list_vf(&vf_, addresses.data(), 32), VESK_OK);
    const auto& words = LastRequest().words;
    EXPECT_EQ(words[0], 0x009E0003u) << "id 3, 30 hashes, overflow bit 23";
    for (u32 i = 0; i < 30; i++) {
        const u32 expected = vesk_hash_mc_addr_vf(&vf_, addresses.data() + 6 * i);
        EXPECT_EQ((words[1 + i / 2] >> (16 * (i % 2))) & 0xFFFF, expected) << i;
    }
    const std::vector<std::string> messages = Messages();
    EXPECT_EQ(Count(messages, "vesk_update_mc_addr_list_vf: MC Addr Count = 32"), 1);
    EXPECT_EQ(Count(messages, "vesk_update_mc_addr_list_vf: Hash value = 0x100"), 1);

    // No addresses: word 0 = 3 and fifteen zero words, through the API's slot.
    vesk_update_mc_addr_list(&vf_, addresses.data(), 0);
    EXPECT_EQ(LastRequest().words[0], 3u);
    for (u32 i = 1; i < 16; i++) {
        EXPECT_EQ(LastRequest().words[i], 0u) << i;
    }
}

// The hardware init asks for the station address in use; with none set yet (all zero) it asks for the
// permanent address rather than for an address no station can have, and with neither it asks nothing.
TEST_F(VfTest, HardwareInitWithoutAStationAddressAsksForThePermanentOne) {
    StartAndReset();
    std::memset(vf_.mac.addr, 0, 6);
    ASSERT_EQ(vesk_init_hw(&vf_), VESK_OK);
    ASSERT_EQ(Responder().requests().size(), 1u);
    EXPECT_EQ(LastRequest().words[0], VESK_VF_MSG_SET_MAC);
    EXPECT_EQ(LastRequest().words[1], 0x11000002u);
    EXPECT_EQ(LastRequest().words[2], 0x3322u);
    EXPECT_TRUE(std::equal(kPfGiven.begin(), kPfGiven.end(), vf_.mac.addr));

    std::memset(vf_.mac.addr, 0, 6);
    std::memset(vf_.mac.permanent_addr, 0, 6);
    Responder().clearRequests();
    ASSERT_EQ(vesk_init_hw(&vf_), VESK_OK);
    EXPECT_TRUE(Responder().requests().empty());
}

TEST_F(VfTest, RefusedStationAddressFallsBackToThePermanentOne) {
    StartAndReset();
    const u8 wanted[6] = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE};
    std::memcpy(vf_.mac.addr, wanted, 6);
    ASSERT_EQ(vesk_init_hw(&vf_), VESK_OK);
    EXPECT_EQ(LastRequest().words[0], VESK_VF_MSG_SET_MAC);
    EXPECT_EQ(LastRequest().words[1], 0xCCBBAA02u);
    EXPECT_EQ(LastRequest().words[2], 0xEEDDu);
    EXPECT_TRUE(std::equal(wanted, wanted + 6, vf_.mac.addr)) << "accepted";

    // Refused: the address is not taken, and the VF is back on the one the PF holds.
    Responder().refuse(VESK_VF_MSG_SET_MAC);
    EXPECT_EQ(vesk_rar_set(&vf_, wanted, 0), VESK_E_MAC_TYPE);
    EXPECT_TRUE(std::equal(kPfGiven.begin(), kPfGiven.end(), vf_.mac.addr));

    // A mailbox failure is not an answer: the address stays, and the failure is the result.
    std::memcpy(vf_.mac.addr, wanted, 6);
    Responder().setSilent(true);
    EXPECT_EQ(vesk_rar_set(&vf_, wanted, 0), VESK_E_MAILBOX);
    EXPECT_TRUE(std::equal(wanted, wanted + 6, vf_.mac.addr));
}

TEST_F(VfTest, LinkCheckAsksThePfAfterAResetAndReportsALostPf) {
    StartAndReset();
    ASSERT_EQ(vesk_init_hw(&vf_), VESK_OK); // the last reply carries CTS
    const std::size_t writes = Vf().writes.size();
    EXPECT_EQ(vesk_check_for_link(&vf_), VESK_OK);
    EXPECT_EQ(Vf().writes.size(), writes) << "link known to be up: the PF is not asked";
    vf_.mac.link_check_pending = true;
    Vf().status = 0;
    EXPECT_EQ(vesk_check_for_link(&vf_), VESK_OK);
    EXPECT_TRUE(vf_.mac.link_check_pending) << "no link: asked again";
    Vf().status = 0x83;
    EXPECT_EQ(vesk_check_for_link(&vf_), VESK_OK);
    EXPECT_FALSE(vf_.mac.link_check_pending);

    struct Case {
        u32 status;
        u16 speed;
        u16 duplex;
    };
    for (const Case& c : {Case{0x83, 1000, 2}, Case{0x42, 100, 1}, Case{0x03, 10, 2}}) {
        Vf().status = c.status;
        u16 speed = 0, duplex = 0;
        EXPECT_EQ(vesk_get_link_up_info(&vf_, &speed, &duplex), VESK_OK);
        EXPECT_EQ(speed, c.speed) << c.status;
        EXPECT_EQ(duplex, c.duplex) << c.status;
    }

    // The PF goes away: a reset indication, then a NACK without CTS.
    Vf().status = 0x83;
    G124().mailbox().vfReset(kVf);
    AdvanceMs(1);
    const u32 gone = VESK_VF_MSG_NACK;
    ASSERT_TRUE(Responder().post(kVf, std::span<const u32>(&gone, 1)));
    EXPECT_EQ(vesk_check_for_link(&vf_), VESK_E_MAC_TYPE);
    EXPECT_TRUE(vf_.mac.link_check_pending);

    // CTS again, but a wait timed out since the reset: still an error until the next reset.
    const u32 back = VESK_VF_MSG_CTS | VESK_VF_MSG_ACK;
    ASSERT_TRUE(Responder().post(kVf, std::span<const u32>(&back, 1)));
    vf_.mbx.poll_limit = 0;
    EXPECT_EQ(vesk_check_for_link(&vf_), VESK_E_MAC_TYPE);
}

TEST_F(VfTest, FurtherRequestsAndWhatAVfCannotDo) {
    StartAndReset();
    EXPECT_EQ(vesk_send_vlan_request_vf(&vf_, 100, true), VESK_OK);
    EXPECT_EQ(LastRequest().words[0], 0x10004u);
    EXPECT_EQ(LastRequest().words[1], 100u);
    EXPECT_EQ(vesk_send_vlan_request_vf(&vf_, 100, false), VESK_OK);
    EXPECT_EQ(LastRequest().words[0], 4u);
    EXPECT_EQ(vesk_send_max_frame_request_vf(&vf_, 9018), VESK_OK);
    EXPECT_EQ(LastRequest().words[1], 9018u);
    EXPECT_EQ(vesk_send_promiscuous_request_vf(&vf_, 3), VESK_OK);
    EXPECT_EQ(LastRequest().words[0], 0x30006u);
    const std::size_t taken = Responder().requests().size();
    EXPECT_EQ(vesk_send_promiscuous_request_vf(&vf_, 4), VESK_E_MAC_TYPE);
    EXPECT_EQ(Responder().requests().size(), taken) << "mode 4 is not sent";
    Responder().refuse(VESK_VF_MSG_SET_PROMISC);
    EXPECT_EQ(vesk_send_promiscuous_request_vf(&vf_, 1), VESK_E_MAC_TYPE);
    // Refused requests are failures, not successes.
    for (const u32 id : {VESK_VF_MSG_SET_VLAN, VESK_VF_MSG_SET_MAX_FRAME, VESK_VF_MSG_SET_MULTICAST}) {
        Responder().refuse(id);
    }
    EXPECT_EQ(vesk_send_vlan_request_vf(&vf_, 100, true), VESK_E_MAC_TYPE);
    EXPECT_EQ(vesk_send_max_frame_request_vf(&vf_, 9018), VESK_E_MAC_TYPE);
    u8 group[6] = {0x01, 0x00, 0x5E, 0x00, 0x00, 0xFB};
    EXPECT_EQ(vesk_update_mc_addr_list_vf(&vf_, group, 1), VESK_E_MAC_TYPE);

    EXPECT_EQ(vesk_acquire_phy(&vf_), VESK_E_PHY);
    EXPECT_EQ(vf_.nvm.ops.acquire(&vf_), VESK_E_PHY);
    EXPECT_EQ(vf_.phy.type, vesk_phy_vf);
    EXPECT_EQ(vf_.nvm.type, vesk_nvm_none);
    EXPECT_EQ(vesk_get_bus_info(&vf_), VESK_OK);
    EXPECT_EQ(vf_.bus.type, vesk_bus_type_virtual);
    EXPECT_EQ(vf_.bus.speed, vesk_bus_speed_2500);
    EXPECT_EQ(vesk_setup_link(&vf_), VESK_OK);
}

// A record whose mailbox slots were never filled fails its requests as a mailbox failure.
TEST_F(VfTest, EmptyMailboxSlotsAreMailboxFailures) {
    StartPfAndVf("mbx_responder = true\n");
    vf_.mbx.ops = vesk_mbx_ops{};
    u8 address[6] = {0x01, 0x00, 0x5E, 0x00, 0x00, 0xFB};
    EXPECT_EQ(vesk_reset_hw_vf(&vf_), VESK_E_MAILBOX);
    EXPECT_EQ(vesk_update_mc_addr_list_vf(&vf_, address, 1), VESK_E_MAILBOX);
    EXPECT_EQ(vesk_send_promiscuous_request_vf(&vf_, 1), VESK_E_MAILBOX);
    EXPECT_EQ(vesk_set_station_address_vf(&vf_, address, 0), VESK_E_MAILBOX);
    Vf().status = VESK_STATUS_LINK_UP;
    vf_.mac.link_check_pending = true;
    EXPECT_EQ(vesk_check_for_link_vf(&vf_), VESK_OK);
    EXPECT_TRUE(vf_.mac.link_check_pending);
}

TEST_F(VfTest, RequestsBeforeTheFirstResetAreRefused) {
    StartPfAndVf("mbx_responder = true\n");
    u8 address[6] = {0x01, 0x00, 0x5E, 0x00, 0x00, 0xFB};
    EXPECT_EQ(vesk_update_mc_addr_list_vf(&vf_, address, 1), VESK_E_MAILBOX);
    EXPECT_EQ(vesk_send_max_frame_request_vf(&vf_, 1518), VESK_E_MAILBOX);
    EXPECT_TRUE(Vf().writes.empty());
}

} // namespace
} // namespace mbxtest
