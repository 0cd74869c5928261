// The iWARP diagnostics on the "bexel" model: the node binding (slots, default loopback kind, supported
// tests), the loopback engine's retry limit and mode check, the external loopback at 10 Gb/s through a
// loopback plug, and the EEPROM test.
#include <cstring>
#include <string>
#include <vector>

#include "bexel_fixture.h"
#include "hwastatus.h"
#include "module4/bexel_d.h"
#include "tevoapi.h"

namespace bexeltest {
namespace {

class BexelDiagTest : public BexelTest {
  protected:
    void TearDown() override {
        (void)TevoFreeAdapterList(&list_);
        BexelTest::TearDown();
    }

    TEVO_ADAPTER_NODE* Node(const Image& image = {}, u32 flags = kUpdateToolFlags,
                            const std::string& keys = "") {
        (void)TevoFreeAdapterList(&list_);
        Boot(image, keys);
        HWA_DEVICE_LOCATION location = Location(0);
        TEVO_ADAPTER_NODE* node = TevoCreateAdapterFromLocation(&list_, &location, nullptr, TRUE, flags);
        EXPECT_NE(node, nullptr);
        return node;
    }

    static u32 FilledSlots(const TEVO_ADAPTER_NODE* node) {
        void* slots[TEVO_FUNCTION_TABLE_SLOTS];
        std::memcpy(slots, &node->FunctionTable, sizeof(slots));
        u32 n = 0;
        for (void* slot : slots) {
            n += slot != nullptr ? 1 : 0;
        }
        return n;
    }

    static std::vector<u32> Tests(TEVO_ADAPTER_NODE* node, u32 capacity, u32* count) {
        std::vector<u32> ids(16, 0xEEEEEEEEu);
        *count = capacity;
        EXPECT_EQ(_TevoBexelGetSupportedTests(node, ids.data(), count), HWA_SUCCESS);
        return ids;
    }

    static TEVO_TXRX_PARAMETERS Params(u64 packets) {
        TEVO_TXRX_PARAMETERS p{};
        p.PacketsToSend = packets;
        p.PacketsToReceive = packets;
        p.PacketSize = 256;
        p.ClearStatsCounts = TRUE;
        p.VerifyReceiveData = TRUE;
        p.PacketFormat = TEVO_DEFAULT_PACKET_FORMAT;
        return p;
    }

    TEVO_ADAPTER_LIST list_ = nullptr;
};

Image PhyType(u8 type) {
    Image image;
    image.phyType = type;
    return image;
}

TEST_F(BexelDiagTest, BindingSlotsAndDefaultLoopbackKindByFlags) {
    struct Case {
        u8 phyType;
        u32 flags;
        u32 slots;
        u32 kind;
    } cases[] = {{8, kUpdateToolFlags, 23, 0x77}, {8, kFullFlags, 24, 2}, {1, kFullFlags, 24, 4}};
    for (const Case& c : cases) {
        TEVO_ADAPTER_NODE* node = Node(PhyType(c.phyType), c.flags);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(FilledSlots(node), c.slots);
        EXPECT_EQ(node->FunctionTable.TestPhyLoopback != nullptr, c.slots == 24);
        EXPECT_NE(node->FamilyContext, nullptr);
        node->DefaultLoopbackMode = 0x77;
        EXPECT_EQ(_TevoBexelConfigureForFlags(node, c.flags), HWA_SUCCESS);
        EXPECT_EQ(node->DefaultLoopbackMode, c.kind) << int(c.phyType) << " " << std::hex << c.flags;
    }
}

TEST_F(BexelDiagTest, SupportedTestsByPhyTypeAndACutList) {
    TEVO_ADAPTER_NODE* node = Node(PhyType(8));
    ASSERT_NE(node, nullptr);
    u32 count = 0;
    std::vector<u32> ids = Tests(node, 2, &count);
    EXPECT_EQ(std::vector<u32>(ids.begin(), ids.begin() + 3), (std::vector<u32>{6, 17, 0xEEEEEEEEu}));
    const u32 full = count;
    EXPECT_TRUE(full == 4 || full == 5) << full;
    ids = Tests(node, 16, &count);
    EXPECT_EQ(ids[full - 2], 1u);
    EXPECT_EQ(ids[full - 1], 12u);
    ids = Tests(node, 0, &count);
    EXPECT_EQ(count, full);
    EXPECT_EQ(ids[0], 0xEEEEEEEEu);

    node = Node(PhyType(1));
    ASSERT_NE(node, nullptr);
    ids = Tests(node, 16, &count);
    ids.resize(count);
    EXPECT_TRUE(ids == (std::vector<u32>{8, 1, 12}) || ids == (std::vector<u32>{8, 63, 1, 12}));
}

TEST_F(BexelDiagTest, RetryLimitFollowsTheFrameCount) {
    for (auto [packets, limit] :
         {std::pair<u64, u32>{0, 3}, {12000, 3}, {15000, 3}, {25000, 5}, {50000, 10}}) {
        EXPECT_EQ(_TevoBexelLoopbackRetryLimit(packets), limit) << packets;
    }
}

TEST_F(BexelDiagTest, LoopbackFailsWhenTheLinkDoesNotReportTheMode) {
    // External loopback (4) on a firmware PHY: the link cannot take the mode, so the run must not pass as
    // if it were looped.
    TEVO_ADAPTER_NODE* node = Node(PhyType(8), kFullFlags);
    ASSERT_NE(node, nullptr);
    TEVO_TXRX_PARAMETERS p = Params(10);
    HWA_LINK_SETTINGS settings{};
    settings.Size = HWA_LINK_SETTINGS_SIZE;
    settings.ForcedSpeedDuplex = 0x8000;
    settings.LoopbackMode = 4;
    s32 stop = 0;
    EXPECT_EQ(_TevoBexelLoopback(node, &p, &settings, 0, nullptr, &stop), TEVO_STATUS_LOOPBACK_MODE_NOT_SET);
    EXPECT_EQ(TevoGetTestStatistics(node)->PacketsSent, 0u);
}

TEST_F(BexelDiagTest, ExternalLoopbackRunsTheTenGigabitCount) {
    TEVO_ADAPTER_NODE* node = Node(PhyType(1), kFullFlags, "wire = \"loopback\"");
    ASSERT_NE(node, nullptr);
    char text[TEVO_BEXEL_RESULT_TEXT_BYTES] = "stale";
    s32 stop = 0;

    TEVO_BEXEL_EXTERNAL_COUNTS onlyGigabit{};
    onlyGigabit.PacketsAt1000 = 50;
    EXPECT_EQ(_TevoBexelTestExternalLoopback(node, &onlyGigabit, text, &stop), HWA_PARAMETER_INVALID);
    EXPECT_STREQ(text, "stale"); // nothing was run
    EXPECT_EQ(_TevoBexelTestExternalLoopback(node, nullptr, text, &stop), HWA_PARAMETER_INVALID);

    TEVO_BEXEL_EXTERNAL_COUNTS counts{};
    counts.PacketsAt10000 = 30;
    EXPECT_EQ(_TevoBexelTestExternalLoopback(node, &counts, text, &stop), HWA_SUCCESS);
    EXPECT_STREQ(text, "");
    EXPECT_TRUE(Said(Messages(), "Performing Ext. Loopback @ 10000Mbps"));
    EXPECT_EQ(TevoGetTestStatistics(node)->CompareSuccesses, 30u);
}

TEST_F(BexelDiagTest, EepromTestChecksTheChecksumAndEverySignature) {
    Image badSignature;
    badSignature.signature2 = false;
    badSignature.checksum = true;
    Image badChecksum;
    badChecksum.checksum = false;
    struct Case {
        Image image;
        HWA_STATUS result;
        const char* said;
    } cases[] = {{Image{}, HWA_SUCCESS, "EEPROM Signature check passed"},
                 {badSignature, TEVO_STATUS_EEPROM_TEST_FAILED, "EEPROM Signature check failed"},
                 {badChecksum, TEVO_STATUS_EEPROM_TEST_FAILED, "Verifying EEPROM Checksum"}};
    for (const Case& c : cases) {
        TEVO_ADAPTER_NODE* node = Node(c.image);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(_TevoBexelTestEeprom(node), c.result) << c.said;
        EXPECT_TRUE(Said(Messages(), c.said)) << c.said;
    }
}

} // namespace
} // namespace bexeltest
