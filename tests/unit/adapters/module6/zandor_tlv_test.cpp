// TLV messages: builders, readers, validation and parsing of what a peer sends, and dispatch through
// the handler tables.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "module6/shared/zandor_mbx.h"
#include "module6/shared/zandor_tlv.h"

namespace {

// Works on message and attribute headers alike, since both keep their byte count, without the
// header word, from bit 20 up: 5u | (4u << 20) is attribute 5 with 4 bytes of value.
u32 Len(u32 header) {
    return ZANDOR_TLV_LEN(header);
}

// What the self-test handler answers through the mailbox (attribute 13) for the parsed attributes.
s32 SelfTestAnswer(u32** results) {
    // Static so that the lambda below can reach it without a capture and still convert to a plain
    // function pointer. The buffer outlives the call, so it is cleared each time; otherwise an
    // earlier answer could be taken for this one.
    static u32 reply[ZANDOR_TLV_MAX_MSG_WORDS];
    std::memset(reply, 0, sizeof(reply));
    zandor_mbx_info mbx{};
    mbx.ops.enqueue_tx = [](zandor_hw*, zandor_mbx_info*, const u32* m) -> s32 {
        std::memcpy(reply, m, ZANDOR_TLV_DWORD_LEN(m[0]) * 4);
        return 0;
    };
    zandor_hw hw{};
    // A failing handler or a reply without attribute 13 gives 1, so that neither can pass for the
    // 0 the tests take as agreement.
    if (zandor_tlv_msg_test(&hw, results, &mbx) != 0) {
        return 1;
    }
    u32* answer[ZANDOR_TLV_RESULTS_MAX];
    if (zandor_tlv_attr_parse(reply, answer, zandor_tlv_msg_test_attr) != ZANDOR_SUCCESS ||
        answer[ZANDOR_TEST_MSG_RESULT] == nullptr) {
        return 1;
    }
    return static_cast<s32>(answer[ZANDOR_TEST_MSG_RESULT][1]);
}

// Each put grows the message by a four-byte attribute header plus the value rounded up to whole
// words, while the attribute's own header keeps the unrounded size. The steps give 0, 8 (4 + 2
// rounded to 4), 20 (4 + 8), 32 (4 + 6 rounded to 8) and 36 (4 + 0).
TEST(ZandorTlvBuild, ValuesAndTheirLengths) {
    u32 msg[16] = {};
    ASSERT_EQ(zandor_tlv_msg_init(msg, 0x300), ZANDOR_SUCCESS);
    EXPECT_EQ(msg[0], 0x10300u);
    EXPECT_EQ(zandor_tlv_attr_put_value(msg, 1, 5, 3), ZANDOR_ERR_PARAM);
    EXPECT_EQ(Len(msg[0]), 0u);
    // A value wider than its size is cut, not refused: two bytes of 0x12345 are 0x2345, and the
    // rest of the word stays zero.
    ASSERT_EQ(zandor_tlv_attr_put_value(msg, 1, 0x12345, 2), ZANDOR_SUCCESS);
    EXPECT_EQ(Len(msg[0]), 8u);
    EXPECT_EQ(Len(msg[1]), 2u);
    EXPECT_EQ(msg[2], 0x2345u);
    ASSERT_EQ(zandor_tlv_attr_put_value(msg, 2, -2, 8), ZANDOR_SUCCESS);
    EXPECT_EQ(Len(msg[0]), 20u);
    EXPECT_EQ(msg[4], 0xFFFFFFFEu);
    EXPECT_EQ(msg[5], 0xFFFFFFFFu);
    const u8 mac[6] = {1, 2, 3, 4, 5, 6};
    // The first four address bytes fill one word, little-endian; the last two sit below the VLAN
    // in the next, hence 0x8ABC0605. The header says 6, for the address alone, though eight bytes
    // are used.
    ASSERT_EQ(zandor_tlv_attr_put_mac_vlan(msg, 3, mac, 0x8ABC), ZANDOR_SUCCESS);
    EXPECT_EQ(Len(msg[6]), 6u);
    EXPECT_EQ(msg[7], 0x04030201u);
    EXPECT_EQ(msg[8], 0x8ABC0605u);
    EXPECT_EQ(Len(msg[0]), 32u);
    ASSERT_EQ(zandor_tlv_attr_put_bool(msg, 4), ZANDOR_SUCCESS);
    EXPECT_EQ(Len(msg[0]), 36u);
    const u32 words[2] = {7, 8};
    EXPECT_EQ(zandor_tlv_attr_put_le_struct(msg, 5, words, 6), ZANDOR_ERR_PARAM);
    EXPECT_EQ(zandor_tlv_attr_put_le_struct(msg, 5, words, 0), ZANDOR_ERR_PARAM);
    // The unary plus turns each lambda into a plain function pointer; without it the list would
    // have no common element type.
    for (auto call : {+[] { return zandor_tlv_msg_init(nullptr, 1); },
                      +[] { return zandor_tlv_attr_put_bool(nullptr, 1); },
                      +[] { return zandor_tlv_attr_nest_stop(nullptr); },
                      +[] { return zandor_tlv_attr_put_null_string(nullptr, 1, "x"); }}) {
        EXPECT_EQ(call(), ZANDOR_ERR_PARAM);
    }
    EXPECT_EQ(zandor_tlv_attr_nest_start(nullptr, 1), nullptr);
}

TEST(ZandorTlvBuild, NestsAndStrings) {
    u32 msg[16] = {};
    zandor_tlv_msg_init(msg, 0);
    ASSERT_NE(zandor_tlv_attr_nest_start(msg, 12), nullptr);
    ASSERT_EQ(zandor_tlv_attr_nest_stop(msg), ZANDOR_SUCCESS);
    EXPECT_EQ(Len(msg[0]), 0u) << "an empty nest adds nothing";
    // The nest is filled as if it were a message of its own, and stopping it adds it to the outer
    // length. One 1-byte value makes 8 bytes inside and 12 outside, with the nest's header, so the
    // string that follows starts at word 4.
    u32* nest = zandor_tlv_attr_nest_start(msg, 12);
    zandor_tlv_attr_put_value(nest, 3, 0x87, 1);
    zandor_tlv_attr_nest_stop(msg);
    EXPECT_EQ(Len(msg[0]), 12u);
    EXPECT_EQ(Len(msg[1]), 8u);
    zandor_tlv_attr_put_null_string(msg, 1, "abcde");
    EXPECT_EQ(Len(msg[4]), 6u);
    EXPECT_EQ(msg[5], 0x64636261u);
    EXPECT_EQ(msg[6], 0x00000065u);
    char text[8] = {};
    ASSERT_EQ(zandor_tlv_attr_get_null_string(&msg[4], text), ZANDOR_SUCCESS);
    EXPECT_STREQ(text, "abcde");
}

TEST(ZandorTlvRead, LengthsMustMatch) {
    // A reader takes an attribute of exactly the size it is asked for: these 4 bytes fit a u32,
    // but no u16, MAC or 8-byte struct.
    u32 attr[3] = {5u | (4u << 20), 0xAABBCCDD, 0};
    u32 value = 0;
    u16 half = 0;
    EXPECT_EQ(zandor_tlv_attr_get_value(attr, &value, 4), ZANDOR_SUCCESS);
    EXPECT_EQ(value, 0xAABBCCDDu);
    EXPECT_EQ(zandor_tlv_attr_get_value(attr, &half, 2), ZANDOR_ERR_PARAM);
    EXPECT_EQ(zandor_tlv_attr_get_value(nullptr, &value, 4), ZANDOR_ERR_PARAM);
    u8 mac[6];
    EXPECT_EQ(zandor_tlv_attr_get_mac_vlan(attr, mac, &half), ZANDOR_ERR_PARAM);
    u32 words[2];
    EXPECT_EQ(zandor_tlv_attr_get_le_struct(attr, words, 8), ZANDOR_ERR_PARAM);
}

TEST(ZandorTlvValidate, AttributesAgainstTheirRows) {
    struct Case {
        const char* what;
        std::vector<u32> attr;
        s32 result;
    };
    // In the string without terminator the sixth byte is 0x73; the zero later in that word lies
    // outside the 6 bytes and does not count. The 81-byte string has no words behind its header,
    // so its length must be refused before a value byte is read.
    const Case cases[] = {
        {"string of 6", {1u | (6u << 20), 0x646E617A, 0x00000072}, ZANDOR_SUCCESS},
        {"string without terminator", {1u | (6u << 20), 0x646E617A, 0x00017372}, ZANDOR_ERR_PARAM},
        {"empty string", {1u}, ZANDOR_ERR_PARAM},
        {"string above its maximum", {1u | (81u << 20)}, ZANDOR_ERR_PARAM},
        {"mac of 5", {2u | (5u << 20), 0, 0}, ZANDOR_ERR_PARAM},
        {"u16 of 4", {4u | (4u << 20), 0}, ZANDOR_ERR_PARAM},
        {"le struct of 4", {11u | (4u << 20), 0}, ZANDOR_ERR_PARAM},
        {"nested of 6", {12u | (6u << 20), 0, 0}, ZANDOR_ERR_PARAM},
        {"message flag", {3u | ZANDOR_TLV_MSG_FLAG | (1u << 20), 0}, ZANDOR_ERR_PARAM},
        {"id not listed", {14u | (4u << 20), 0}, ZANDOR_NOT_IMPLEMENTED},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(zandor_tlv_attr_validate(c.attr.data(), zandor_tlv_msg_test_attr), c.result) << c.what;
    }
}

// Messages the tests hand to the parser: exactly as many words as their header says, so that a read past
// the end is caught by the address sanitizer.
std::vector<u32> Exact(std::vector<u32> words) {
    // Part of a word counts as a whole one: a header that says 9 bytes gives 4 words, itself
    // included.
    words.resize(ZANDOR_TLV_DWORD_LEN(words[0]));
    return words;
}

TEST(ZandorTlvParse, LengthsStayInsideTheirHeaders) {
    u32* results[ZANDOR_TLV_RESULTS_MAX];
    struct Case {
        const char* what;
        std::vector<u32> msg;
        s32 result;
    };
    // In the first case attribute 5 takes 8 of the 10 bytes, so the walk does not end where the
    // header says. The 80-byte string reaches far past its three-word message, so its extent must
    // be checked before its last byte is examined for a terminator.
    const Case cases[] = {
        {"sum below the header", {0x10000u | (10u << 20), 5u | (4u << 20), 1, 0}, ZANDOR_ERR_PARAM},
        {"attribute past the header", {0x10000u | (8u << 20), 5u | (400u << 20), 1}, ZANDOR_ERR_PARAM},
        {"header length not whole words", {0x10000u | (9u << 20), 5u | (4u << 20), 1, 0}, ZANDOR_ERR_PARAM},
        {"string past the header", {0x10000u | (8u << 20), 1u | (80u << 20), 0x41414141}, ZANDOR_ERR_PARAM},
        {"well formed", {0x10000u | (8u << 20), 5u | (4u << 20), 1}, ZANDOR_SUCCESS},
    };
    for (const Case& c : cases) {
        std::vector<u32> msg = Exact(c.msg);
        EXPECT_EQ(zandor_tlv_attr_parse(msg.data(), results, zandor_tlv_msg_test_attr), c.result) << c.what;
    }
    // A nest whose inner attribute claims more than the nest holds.
    std::vector<u32> nested = Exact({0x10000u | (12u << 20), 12u | (8u << 20), 5u | (200u << 20), 1});
    // The outer parse checks only that the nest itself fits, 4 + 8 = 12. What is inside comes to
    // light when the nest is parsed in turn, so its reader has to do that.
    ASSERT_EQ(zandor_tlv_attr_parse(nested.data(), results, zandor_tlv_msg_test_attr), ZANDOR_SUCCESS);
    ASSERT_NE(results[12], nullptr);
    // The nest's header serves as the message header here. Using results for the output too works
    // because results[12] is read before the call starts.
    EXPECT_EQ(zandor_tlv_attr_parse(results[12], results, zandor_tlv_msg_test_attr), ZANDOR_ERR_PARAM);
}

TEST(ZandorTlvParse, HighIdStopsYetDispatchesAndUnlistedIdsAreSkipped) {
    // Static because the handler in the table cannot capture; calls is reset since its value would
    // survive a repeated run.
    static int calls;
    static bool sawReady;
    calls = 0;
    const zandor_msg_handler table[] = {
        {3, zandor_lport_state_msg_attr,
         [](zandor_hw*, u32** results, zandor_mbx_info*) -> s32 {
             calls++;
             sawReady = results[2] != nullptr;
             return 0;
         }},
        {ZANDOR_TLV_TABLE_END, nullptr, zandor_tlv_msg_error},
    };
    ASSERT_EQ(zandor_mbx_validate_handlers(table), ZANDOR_SUCCESS);
    zandor_hw hw{};
    zandor_mbx_info mbx{};
    // Attribute 2 (ready), then id 40: the parse stops there and the handler still runs.
    std::vector<u32> msg = Exact({0x10003u | (12u << 20), 2u, 40u | (4u << 20), 0});
    // Such an id is no error: what was stored before it reaches the handler, and whatever follows
    // it is not parsed.
    EXPECT_EQ(zandor_tlv_msg_parse(&hw, msg.data(), &mbx, table), 0);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(sawReady);
    // Attribute 5 is in no row of the table: skipped.
    msg = Exact({0x10003u | (8u << 20), 5u | (0u << 20), 2u});
    // With length 0 the skip covers one header word, and the walk goes on to attribute 2 in the
    // last word.
    EXPECT_EQ(zandor_tlv_msg_parse(&hw, msg.data(), &mbx, table), 0);
    EXPECT_EQ(calls, 2);
    msg = Exact({0x00003u});
    EXPECT_EQ(zandor_tlv_msg_parse(&hw, msg.data(), &mbx, table), ZANDOR_ERR_PARAM) << "no message flag";
}

TEST(ZandorTlvParse, MessagesOutsideTheTableGoToTheCatchAll) {
    zandor_hw hw{};
    zandor_mbx_info mbx{};
    std::vector<u32> msg = Exact({0x10300u});
    EXPECT_EQ(zandor_tlv_msg_parse(&hw, msg.data(), &mbx, zandor_sm_msg_data), ZANDOR_NOT_IMPLEMENTED);
    EXPECT_EQ(zandor_tlv_msg_parse(&hw, msg.data(), &mbx, zandor_vf_msg_data), ZANDOR_NOT_IMPLEMENTED);
}

TEST(ZandorTlvParse, HandlerTablesAreChecked) {
    EXPECT_EQ(zandor_mbx_validate_handlers(zandor_sm_msg_data), ZANDOR_SUCCESS);
    EXPECT_EQ(zandor_mbx_validate_handlers(zandor_vf_msg_data), ZANDOR_SUCCESS);
    const zandor_msg_handler descending[] = {{2, nullptr, zandor_tlv_msg_error},
                                             {1, nullptr, zandor_tlv_msg_error},
                                             {ZANDOR_TLV_TABLE_END, nullptr, zandor_tlv_msg_error}};
    EXPECT_EQ(zandor_mbx_validate_handlers(descending), ZANDOR_ERR_PARAM);
    // An attribute's id is its index in results, so an id of 32 is refused when the table is
    // checked, before a message can use it.
    const zandor_tlv_attr highId[] = {{32, ZANDOR_TLV_BOOL, 0}, {ZANDOR_TLV_TABLE_END, 0, 0}};
    const zandor_msg_handler badAttr[] = {{1, highId, zandor_tlv_msg_error},
                                          {ZANDOR_TLV_TABLE_END, nullptr, zandor_tlv_msg_error}};
    EXPECT_EQ(zandor_mbx_validate_handlers(badAttr), ZANDOR_ERR_PARAM);
    // The attribute table of a row may be null, as in the end rows, but its handler may not.
    const zandor_msg_handler noHandler[] = {{1, nullptr, nullptr},
                                            {ZANDOR_TLV_TABLE_END, nullptr, zandor_tlv_msg_error}};
    EXPECT_EQ(zandor_mbx_validate_handlers(noHandler), ZANDOR_ERR_PARAM);
}

TEST(ZandorTlvSelfTest, RoundTripOfEveryType) {
    u32 msg[ZANDOR_TLV_MAX_MSG_WORDS] = {};
    // The mask selects attributes by id: bits 1 to 11 for the top level, and ids 1 to 7 shifted up
    // by 12 for the nest. Attribute 12, the nest, comes with them.
    zandor_tlv_msg_test_create(msg, 0xFFEu | (0x0FEu << 12));
    u32* results[ZANDOR_TLV_RESULTS_MAX];
    ASSERT_EQ(zandor_tlv_attr_parse(msg, results, zandor_tlv_msg_test_attr), ZANDOR_SUCCESS);
    for (u32 id = 1; id <= 12; id++) {
        EXPECT_NE(results[id], nullptr) << id;
    }
    s64 s64v = 0;
    ASSERT_EQ(zandor_tlv_attr_get_value(results[10], &s64v, 8), ZANDOR_SUCCESS);
    EXPECT_EQ(static_cast<u64>(s64v), 0xEDCBA98765432110ull);
    s8 s8v = 0;
    ASSERT_EQ(zandor_tlv_attr_get_value(results[7], &s8v, 1), ZANDOR_SUCCESS);
    EXPECT_EQ(s8v, -18);
    u8 mac[6];
    u16 vlan = 0;
    ASSERT_EQ(zandor_tlv_attr_get_mac_vlan(results[2], mac, &vlan), ZANDOR_SUCCESS);
    EXPECT_EQ(vlan, 0x0FED);
    EXPECT_EQ(mac[5], 0xBC);

    // The handler checks the values and answers through the mailbox with attribute 13.
    EXPECT_EQ(SelfTestAnswer(results), 0);
    zandor_mbx_info mbx{};
    zandor_hw hw{};
    // The other direction: a message that carries attribute 13 is a result, which the handler
    // stores in test_result. mbx has no enqueue_tx here, so it must not try to answer.
    u32 reply[ZANDOR_TLV_MAX_MSG_WORDS] = {};
    (void)zandor_tlv_msg_init(reply, ZANDOR_PF_MSG_ID_TEST);
    (void)zandor_tlv_attr_put_value(reply, ZANDOR_TEST_MSG_RESULT, 0, 4);
    u32* answer[ZANDOR_TLV_RESULTS_MAX];
    ASSERT_EQ(zandor_tlv_attr_parse(reply, answer, zandor_tlv_msg_test_attr), ZANDOR_SUCCESS);
    mbx.test_result = 99;
    EXPECT_EQ(zandor_tlv_msg_test(&hw, answer, &mbx), 0);
    EXPECT_EQ(mbx.test_result, 0);
}

// One wrong value anywhere, at the top or inside the nested attribute, makes the answer "invalid value".
TEST(ZandorTlvSelfTest, AWrongValueIsAnsweredWithInvalidValue) {
    const u32 attrs[] = {ZANDOR_TEST_MSG_STRING, ZANDOR_TEST_MSG_MAC_ADDR, ZANDOR_TEST_MSG_U8,
                         ZANDOR_TEST_MSG_U32,    ZANDOR_TEST_MSG_S64,      ZANDOR_TEST_MSG_LE_STRUCT};
    for (u32 attr : attrs) {
        for (bool nested : {false, true}) {
            SCOPED_TRACE(testing::Message() << "attribute " << attr << (nested ? ", nested" : ""));
            u32 msg[ZANDOR_TLV_MAX_MSG_WORDS] = {};
            // The top level carries its full set and the nest just the attribute under test, so
            // the same id can be altered at either level.
            zandor_tlv_msg_test_create(msg, 0xFFEu | ((1u << attr) << ZANDOR_TEST_MSG_NESTED));
            u32* results[ZANDOR_TLV_RESULTS_MAX];
            ASSERT_EQ(zandor_tlv_attr_parse(msg, results, zandor_tlv_msg_test_attr), ZANDOR_SUCCESS);
            u32* inner[ZANDOR_TLV_RESULTS_MAX];
            ASSERT_NE(results[ZANDOR_TEST_MSG_NESTED], nullptr);
            ASSERT_EQ(zandor_tlv_attr_parse(results[ZANDOR_TEST_MSG_NESTED], inner, zandor_tlv_msg_test_attr),
                      ZANDOR_SUCCESS);
            // Points into msg, as the entries of results do, so the change below reaches the
            // handler without another parse; headers and lengths stay valid.
            u32* target = nested ? inner[attr] : results[attr];
            ASSERT_NE(target, nullptr);
            EXPECT_EQ(SelfTestAnswer(results), 0) << "as built";
            target[1] ^= 1; // the value's first byte
            EXPECT_EQ(SelfTestAnswer(results), ZANDOR_ERR_INVALID_VALUE);
        }
    }
}

} // namespace
