// The switch bookkeeping of the 100-gigabit shared code: bit sets, VSIs and the switch's resources.
#include <optional>

#include "lorvo_fixture.h"
#include "module7/shared/lorvo_common.h"
#include "module7/shared/lorvo_switch.h"

namespace {

TEST(LorvoBitmap, FindNextStopsAtTheSizeWhateverLiesBeyond) {
    // 70 bits in three words; bits 69 and 80 are set, 80 lies past the size.
    u32 set[3] = {0, 0, 0};
    const struct {
        u16 size;
        u16 start;
        u16 expected;
    } emptyRows[] = {{70, 0, 70}, {70, 69, 70}, {70, 70, 70}, {70, 200, 70}};
    for (const auto& row : emptyRows) {
        EXPECT_EQ(lorvo_bitmap_find_next(set, row.size, row.start), row.expected) << row.start;
    }
    lorvo_bitmap_set(5, set);
    lorvo_bitmap_set(33, set);
    lorvo_bitmap_set(69, set);
    lorvo_bitmap_set(80, set);
    const struct {
        u16 size;
        u16 start;
        u16 expected;
    } rows[] = {
        {70, 0, 5},   {70, 5, 5},   {70, 6, 33},  {70, 34, 69}, {70, 69, 69},
        {70, 70, 70}, {69, 34, 69}, {96, 70, 80}, {80, 70, 80}, {81, 70, 80},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(lorvo_bitmap_find_next(set, row.size, row.start), row.expected)
            << row.size << " " << row.start;
    }
    EXPECT_EQ(lorvo_bitmap_find_first(set, 70), 5u);
    EXPECT_TRUE(lorvo_bitmap_test(set, 33));
    lorvo_bitmap_clear(33, set);
    EXPECT_FALSE(lorvo_bitmap_test(set, 33));
    EXPECT_EQ(lorvo_bitmap_find_next(set, 70, 6), 69u);
}

TEST(LorvoBitmap, ZeroAndOrKeepTheBitsBeyondTheSize) {
    u32 set[2] = {0xFFFFFFFFu, 0xFFFFFFFFu};
    lorvo_bitmap_zero(set, 40);
    EXPECT_EQ(set[0], 0u);
    EXPECT_EQ(set[1], 0xFFFFFF00u);

    const u32 a[2] = {0x0000000Fu, 0x00000001u};
    const u32 b[2] = {0xF0000000u, 0x00000300u};
    u32 dst[2] = {0x00FF0000u, 0xAAAA0000u};
    lorvo_bitmap_or(dst, a, b, 40);
    EXPECT_EQ(dst[0], 0xF000000Fu);
    EXPECT_EQ(dst[1], 0xAAAA0001u); // bits 40 and up of dst stay; b's bits 40, 41 are beyond the size
    lorvo_bitmap_or(dst, a, b, 64);
    EXPECT_EQ(dst[1], 0x00000301u);
}

TEST(LorvoBitmap, HighestBit) {
    const struct {
        u64 value;
        int bit;
    } rows[] = {{0, -1}, {1, 0}, {0x80, 7}, {0x100000000ull, 32}, {~0ull, 63}, {0x8000000000000001ull, 63}};
    for (const auto& row : rows) {
        EXPECT_EQ(lorvo_highest_bit64(row.value), row.bit) << std::hex << row.value;
    }
}

} // namespace

namespace lorvotest {
namespace {

class LorvoSwitchTest : public LorvoTest {
  protected:
    void SetUp() override {
        Boot();
        ASSERT_EQ(Open(kUpdateToolFlags), HWA_SUCCESS);
        Model().clearCommands();
    }
};

// A VSI's life through the handle table: the add registers a copy of the caller's context, a second add on
// the handle keeps that record and takes only the new number, update and get go by the handle's number,
// and the free gives the number back and clears the entry. Handles outside the table send nothing.
TEST_F(LorvoSwitchTest, VsiHandlesAndCommands) {
    lorvo_vsi_ctx ctx{};
    ctx.alloc_from_pool = 1;
    ctx.info[0] = 0x5A;
    EXPECT_EQ(lorvo_add_vsi(Hw(), LORVO_MAX_VSI, &ctx, NULL), LORVO_ERR_PARAM);
    EXPECT_EQ(lorvo_free_vsi(Hw(), 3, &ctx, FALSE, NULL), LORVO_ERR_PARAM);
    EXPECT_EQ(lorvo_update_vsi(Hw(), 3, &ctx, NULL), LORVO_ERR_PARAM);
    EXPECT_EQ(AllCommands(), 0u);

    ASSERT_EQ(lorvo_add_vsi(Hw(), 3, &ctx, NULL), LORVO_SUCCESS);
    lorvo_vsi_ctx* stored = lorvo_get_vsi_ctx(Hw(), 3);
    ASSERT_NE(stored, nullptr);
    EXPECT_NE(stored, &ctx);
    EXPECT_TRUE(lorvo_is_vsi_handle_valid(Hw(), 3));
    const u16 first = lorvo_get_hw_vsi_num(Hw(), 3);
    EXPECT_TRUE(Model().vsiInUse(first));
    EXPECT_EQ(Model().vsiProperties(first)[0], 0x5A);

    lorvo_vsi_ctx again{};
    again.alloc_from_pool = 1;
    ASSERT_EQ(lorvo_add_vsi(Hw(), 3, &again, NULL), LORVO_SUCCESS);
    EXPECT_EQ(lorvo_get_vsi_ctx(Hw(), 3), stored);
    EXPECT_EQ(stored->vsi_num, again.vsi_num);
    EXPECT_NE(again.vsi_num, first);

    lorvo_vsi_ctx update{};
    update.info[0] = 0x33;
    ASSERT_EQ(lorvo_update_vsi(Hw(), 3, &update, NULL), LORVO_SUCCESS);
    EXPECT_EQ(update.vsi_num, again.vsi_num);
    EXPECT_EQ(Model().vsiProperties(again.vsi_num)[0], 0x33);
    lorvo_vsi_ctx params{};
    params.vsi_num = again.vsi_num;
    ASSERT_EQ(lorvo_aq_get_vsi_params(Hw(), &params, NULL), LORVO_SUCCESS);
    EXPECT_EQ(params.info[0], 0x33);

    // A refused get leaves the caller's properties as they were.
    Knobs().fwReturnCode = LORVO_AQ_RC_EINVAL;
    params.info[0] = 0x77;
    EXPECT_EQ(lorvo_aq_get_vsi_params(Hw(), &params, NULL), LORVO_ERR_AQ_ERROR);
    EXPECT_EQ(params.info[0], 0x77);
    Knobs().fwReturnCode = 0;

    lorvo_vsi_ctx freed{};
    ASSERT_EQ(lorvo_free_vsi(Hw(), 3, &freed, FALSE, NULL), LORVO_SUCCESS);
    EXPECT_EQ(freed.vsi_num, again.vsi_num);
    EXPECT_FALSE(Model().vsiInUse(again.vsi_num));
    EXPECT_EQ(lorvo_get_vsi_ctx(Hw(), 3), nullptr);
}

// The RSS key and lookup table of a VSI go by its firmware number (ten bits for the key, nine for the
// table) and come back as they were set; a PF or global table set names its size, which must be one the
// type has, and a handle without a VSI or a table type beyond 2 sends nothing.
TEST_F(LorvoSwitchTest, RssKeyAndTableOfAVsi) {
    const auto last = [](u16 opcode) {
        std::optional<hwasim::lorvo::LoggedCommand> found;
        for (std::size_t t = 0; t < hwasim::lorvo::kTransports; t++) {
            for (const auto& c : Model().commands(static_cast<hwasim::lorvo::Transport>(t))) {
                if (c.opcode() == opcode) {
                    found = c;
                }
            }
        }
        return found;
    };
    std::vector<u8> key(LORVO_RSS_KEY_BYTES);
    std::vector<u8> table(512);
    EXPECT_EQ(lorvo_aq_rss_key_set(Hw(), 3, key.data()), LORVO_ERR_PARAM);
    EXPECT_EQ(lorvo_aq_rss_lut_get(Hw(), 3, 0, table.data(), 512), LORVO_ERR_PARAM);
    EXPECT_EQ(AllCommands(), 0u);

    lorvo_vsi_ctx ctx{};
    ctx.alloc_from_pool = 1;
    ASSERT_EQ(lorvo_add_vsi(Hw(), 3, &ctx, NULL), LORVO_SUCCESS);
    const u16 number = lorvo_get_hw_vsi_num(Hw(), 3);
    for (std::size_t i = 0; i < key.size(); i++) {
        key[i] = static_cast<u8>(0xC0 + i);
    }
    ASSERT_EQ(lorvo_aq_rss_key_set(Hw(), 3, key.data()), LORVO_SUCCESS);
    ASSERT_TRUE(last(0x0B02).has_value());
    EXPECT_EQ(hwasim::lorvo::DescGet16(last(0x0B02)->request, 16), (number & 0x3FF) | 0x8000);
    std::vector<u8> keyBack(LORVO_RSS_KEY_BYTES);
    ASSERT_EQ(lorvo_aq_rss_key_get(Hw(), 3, keyBack.data()), LORVO_SUCCESS);
    EXPECT_EQ(keyBack, key);

    // Set and read back: a VSI's table of any size without size bits, the PF's of 512 and 2048 bytes.
    struct Case {
        u8 type;
        u16 size;
        u16 word18;
    };
    for (const Case& c : {Case{0, 64, 0x0000}, Case{1, 512, 0x0005}, Case{1, 2048, 0x0009}}) {
        SCOPED_TRACE(testing::Message() << "type " << int(c.type) << ", " << c.size << " bytes");
        std::vector<u8> lut(c.size);
        for (std::size_t i = 0; i < lut.size(); i++) {
            lut[i] = static_cast<u8>(i * 7 + c.type);
        }
        ASSERT_EQ(lorvo_aq_rss_lut_set(Hw(), 3, c.type, lut.data(), c.size), LORVO_SUCCESS);
        ASSERT_TRUE(last(0x0B03).has_value());
        EXPECT_EQ(hwasim::lorvo::DescGet16(last(0x0B03)->request, 16), (number & 0x1FF) | 0x8000);
        EXPECT_EQ(hwasim::lorvo::DescGet16(last(0x0B03)->request, 18), c.word18);
        std::vector<u8> back(c.size);
        ASSERT_EQ(lorvo_aq_rss_lut_get(Hw(), 3, c.type, back.data(), c.size), LORVO_SUCCESS);
        EXPECT_EQ(back, lut);
    }

    // Sizes a type does not have, and a type beyond 2, are refused before anything is sent.
    Model().clearCommands();
    std::vector<u8> big(2048);
    EXPECT_EQ(lorvo_aq_rss_lut_set(Hw(), 3, 2, big.data(), 2048), LORVO_ERR_PARAM);
    EXPECT_EQ(lorvo_aq_rss_lut_set(Hw(), 3, 1, big.data(), 1024), LORVO_ERR_PARAM);
    EXPECT_EQ(lorvo_aq_rss_lut_set(Hw(), 3, 3, big.data(), 512), LORVO_ERR_PARAM);
    EXPECT_EQ(lorvo_aq_rss_lut_get(Hw(), 3, 0, nullptr, 512), LORVO_ERR_PARAM);
    EXPECT_EQ(AllCommands(), 0u);
    // A global table of 512 bytes carries its type and size bits and the global table id 0.
    ASSERT_EQ(lorvo_aq_rss_lut_set(Hw(), 3, 2, big.data(), 512), LORVO_SUCCESS);
    EXPECT_EQ(hwasim::lorvo::DescGet16(last(0x0B03)->request, 18), 0x0006);
}

// Switch resources: each type word reaches the firmware and its id comes back; requests outside the
// known lookup types and action counts send nothing.
TEST_F(LorvoSwitchTest, ResourceIds) {
    u16 id = 0xFFFF;
    EXPECT_EQ(lorvo_alloc_large_action(Hw(), &id, 0), LORVO_ERR_PARAM);
    EXPECT_EQ(lorvo_alloc_large_action(Hw(), &id, 5), LORVO_ERR_PARAM);
    EXPECT_EQ(lorvo_alloc_free_vsi_list_res(Hw(), &id, LORVO_SW_LKUP_DFLT, LORVO_AQC_OPC_ALLOC_RES),
              LORVO_ERR_PARAM);
    EXPECT_EQ(AllCommands(), 0u);

    // The widest id of each is what a rule, a large action or the recipe records can name: a firmware that
    // hands out one above it gets it back and the allocation fails.
    const struct {
        const char* name;
        u16 type;
        u16 widest;
        lorvo_status (*alloc)(lorvo_hw*, u16*);
    } rows[] = {
        {"large action, 3", LORVO_RES_TYPE_WIDE_TABLE_4, 0x1FFF,
         [](lorvo_hw* hw, u16* out) { return lorvo_alloc_large_action(hw, out, 3); }},
        {"VLAN list", LORVO_RES_TYPE_VSI_LIST_PRUNE, 0x3FF,
         [](lorvo_hw* hw, u16* out) {
             return lorvo_alloc_free_vsi_list_res(hw, out, LORVO_SW_LKUP_VLAN, LORVO_AQC_OPC_ALLOC_RES);
         }},
        {"MAC list", LORVO_RES_TYPE_VSI_LIST_REP, 0x3FF,
         [](lorvo_hw* hw, u16* out) {
             return lorvo_alloc_free_vsi_list_res(hw, out, LORVO_SW_LKUP_MAC, LORVO_AQC_OPC_ALLOC_RES);
         }},
        {"recipe", LORVO_RES_TYPE_RECIPE, 63, lorvo_alloc_recipe_id},
        {"VLAN counter", LORVO_RES_TYPE_VLAN_COUNTER, 0x7F, lorvo_alloc_vlan_counter},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(row.alloc(Hw(), &id), LORVO_SUCCESS);
        EXPECT_EQ(Model().resourceIds(row.type).count(id), 1u);
        Knobs().swResIdType = row.type;
        Knobs().swResId = row.widest + 1;
        u16 wide = 0xABCD;
        EXPECT_EQ(row.alloc(Hw(), &wide), LORVO_ERR_OUT_OF_RANGE);
        EXPECT_EQ(wide, 0xABCD);
        EXPECT_EQ(Model().resourceIds(row.type).count(row.widest + 1), 0u);
        Knobs().swResId = row.widest;
        ASSERT_EQ(row.alloc(Hw(), &wide), LORVO_SUCCESS);
        EXPECT_EQ(wide, row.widest);
        Knobs().swResId = -1;
    }
    ASSERT_EQ(lorvo_free_vlan_counter(Hw(), id), LORVO_SUCCESS);
    EXPECT_EQ(Model().resourceIds(LORVO_RES_TYPE_VLAN_COUNTER).count(id), 0u);

    u16 sw = 0;
    u16 counter = 0;
    ASSERT_EQ(lorvo_alloc_switch(Hw(), TRUE, FALSE, &sw, &counter), LORVO_SUCCESS);
    EXPECT_EQ(Model().resourceIds(LORVO_RES_TYPE_SWID).count(sw), 1u);
    EXPECT_EQ(Model().resourceIds(LORVO_RES_TYPE_VEB_COUNTER).count(counter), 1u);
    ASSERT_EQ(lorvo_free_switch(Hw(), sw, counter), LORVO_SUCCESS);
    EXPECT_EQ(Model().resourceIds(LORVO_RES_TYPE_SWID).count(sw), 0u);
    EXPECT_EQ(Model().resourceIds(LORVO_RES_TYPE_VEB_COUNTER).count(counter), 0u);
    // A second free of the same ids fails in the firmware; the counter's failure is the one reported.
    EXPECT_NE(lorvo_free_switch(Hw(), sw, counter), LORVO_SUCCESS);
    EXPECT_TRUE(Said(Messages(), "VEB counter resource could not be freed"));
}

} // namespace
} // namespace lorvotest

#include "module7/shared/lorvo_sched.h"

namespace {

TEST(LorvoSched, BurstSizeCode) {
    const struct {
        u32 bytes;
        lorvo_status status;
        u16 code;
    } rows[] = {
        {0, LORVO_ERR_PARAM, 0x1234},   {LORVO_SCHED_MAX_BURST_SIZE + 1, LORVO_ERR_PARAM, 0x1234},
        {1, LORVO_SUCCESS, 0},          {1000, LORVO_SUCCESS, 1024},
        {2000, LORVO_SUCCESS, 2047},    {2047, LORVO_SUCCESS, 2047},
        {2048, LORVO_SUCCESS, 0x0802},  {15360, LORVO_SUCCESS, 0x080F},
        {15900, LORVO_SUCCESS, 0x0810}, {LORVO_SCHED_MAX_BURST_SIZE, LORVO_SUCCESS, 0x0FFF},
    };
    for (const auto& row : rows) {
        lorvo_hw hw{};
        hw.max_burst_size = 0x1234;
        EXPECT_EQ(lorvo_sched_set_burst_size(&hw, row.bytes), row.status) << row.bytes;
        EXPECT_EQ(hw.max_burst_size, row.code) << row.bytes;
    }
}

} // namespace
