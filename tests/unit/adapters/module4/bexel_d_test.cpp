// The iWARP diagnostics on the "bexel" model: the node binding (slots, default loopback kind, supported
// tests, link check, counters), the same-packet blast and its fallback, the loopback engine's retry limit
// and mode check, the external loopback at 10 Gb/s through a loopback plug and without one, and the EEPROM
// test.
#include <cstring>
#include <string>
#include <vector>

#include "bexel_fixture.h"
#include "hwastatus.h"
#include "module4/diag/bexel_d.h"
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
                            const std::string& keys = "", u32 port = 0) {
        (void)TevoFreeAdapterList(&list_);
        Boot(image, keys);
        HWA_DEVICE_LOCATION location = Location(port);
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

    // The API's transmit-and-receive test (adapter started, units on) in PHY loopback: the entry that
    // reaches the same-packet blast.
    static HWA_STATUS Blast(TEVO_ADAPTER_NODE* node, TEVO_TXRX_PARAMETERS* p) {
        HWA_LINK_SETTINGS settings{};
        settings.Size = HWA_LINK_SETTINGS_SIZE;
        (void)HwaGetLinkSettings(node->AdapterHandle, &settings);
        settings.LoopbackMode = 2;
        s32 stop = 0;
        return TevoTestTransmitAndReceive(node, p, &settings, nullptr, 0, nullptr, &stop);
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

TEST_F(BexelDiagTest, LinkAndReceiveReadyFollowsThePortsLink) {
    struct Case {
        std::string keys;
        u32 port;
        BOOLEAN ready;
    } cases[] = {
        {"", 0, TRUE}, {"", 1, TRUE}, {"wire = \"unplugged\"", 0, FALSE}, {"wire = \"unplugged\"", 1, FALSE}};
    for (const Case& c : cases) {
        TEVO_ADAPTER_NODE* node = Node(PhyType(0), kFullFlags, c.keys, c.port);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(_TevoBexelIsLinkAndRxReady(node), c.ready) << c.keys << " port " << c.port;
    }
}

TEST_F(BexelDiagTest, SamePacketBlastTakesTheBulkPathOnlyForAFixedPacket) {
    struct Case {
        const char* name;
        void (*change)(TEVO_TXRX_PARAMETERS*);
        bool bulk;
    } cases[] = {
        {"fixed packet", [](TEVO_TXRX_PARAMETERS*) {}, true},
        {"random sizes", [](TEVO_TXRX_PARAMETERS* p) { p->GenerateRandomPacketSize = 1; }, false},
        // (The plain engine checks random payloads against the first frame it built: no data check here.)
        {"payload pattern 1",
         [](TEVO_TXRX_PARAMETERS* p) {
             p->PacketFormat = 0xFFFFFFFFFF020001ull;
             p->VerifyReceiveData = FALSE;
         },
         false},
        {"own descriptor", [](TEVO_TXRX_PARAMETERS* p) { p->UseTxDescriptor = 1; }, false},
    };
    for (const Case& c : cases) {
        TEVO_ADAPTER_NODE* node = Node(PhyType(8), kFullFlags);
        ASSERT_NE(node, nullptr);
        // More frames than the ring holds, so that the bulk path moves the tail more than once.
        TEVO_TXRX_PARAMETERS p = Params(40);
        p.PacketsToReceive = 0;
        p.MinRandomPacketSize = 64;
        p.MaxRandomPacketSize = 1024;
        c.change(&p);
        EXPECT_EQ(Blast(node, &p), HWA_SUCCESS) << c.name;
        const std::vector<std::string> said = Messages();
        EXPECT_EQ(Said(said, "HwaLoadPackets added 32 packets"), c.bulk) << c.name;
        EXPECT_EQ(Said(said, "Entering _TevoBexelTransmitAndReceive instead of bulk transmit"), !c.bulk)
            << c.name;
        const TEVO_TEST_STATISTICS* s = TevoGetTestStatistics(node);
        EXPECT_EQ(s->PacketsSent, 40u) << c.name;
        EXPECT_EQ(s->CompareErrors, 0u) << c.name;
        if (p.VerifyReceiveData) {
            EXPECT_GT(s->CompareSuccesses, 30u) << c.name;
        }
    }
}

TEST_F(BexelDiagTest, BlastOnAnAdapterNotStartedEndsAtOnce) {
    // No queue pair, so no frame can go out: the fallback engine used to send nothing for ever.
    for (u8 random : {0, 1}) {
        TEVO_ADAPTER_NODE* node = Node(PhyType(8), kFullFlags);
        ASSERT_NE(node, nullptr);
        TEVO_TXRX_PARAMETERS p = Params(100);
        p.GenerateRandomPacketSize = random;
        p.MinRandomPacketSize = 64;
        p.MaxRandomPacketSize = 1024;
        s32 stop = 0;
        EXPECT_EQ(_TevoBexelTransmitAndReceiveSamePacket(node, &p, nullptr, 0, nullptr, &stop),
                  HWA_RESOURCE_UNAVAILABLE)
            << int(random);
        EXPECT_EQ(TevoGetTestStatistics(node)->PacketsSent, 0u);
    }
}

TEST_F(BexelDiagTest, HardwareCountsAndOctetTotalsFollowTheFramesSent) {
    TEVO_ADAPTER_NODE* node = Node(PhyType(8), kFullFlags);
    ASSERT_NE(node, nullptr);
    TEVO_TXRX_PARAMETERS p = Params(40);
    p.PacketsToReceive = 0;
    p.UseTevoHardwareStats = TRUE;
    ASSERT_EQ(Blast(node, &p), HWA_SUCCESS);
    const TEVO_TEST_STATISTICS* s = TevoGetTestStatistics(node);
    // Each broadcast frame is in the module's transmitted total once.
    EXPECT_EQ(s->PacketsSent, 40u);
    u64 sentBytes = 0;
    u64 receivedBytes = 0;
    EXPECT_EQ(TevoGetTransmittedByteCount(node, &sentBytes), HWA_SUCCESS);
    EXPECT_EQ(TevoGetReceivedByteCount(node, &receivedBytes), HWA_SUCCESS);
    EXPECT_EQ(sentBytes, 40u * 256u);
    EXPECT_EQ(receivedBytes, s->PacketsReceived * 256u);
    EXPECT_GT(s->PacketsReceived, 0u);
}

TEST_F(BexelDiagTest, PhyLoopbackTakesItsOwnBroadcastFrames) {
    // The caller did not ask for broadcast frames; the engine's frames all are broadcast.
    TEVO_ADAPTER_NODE* node = Node(PhyType(8), kFullFlags);
    ASSERT_NE(node, nullptr);
    TEVO_TXRX_PARAMETERS p = Params(20);
    p.AcceptBroadcastPackets = FALSE;
    s32 stop = 0;
    EXPECT_EQ(TevoTestPhyLoopback(node, &p, nullptr, 0, nullptr, &stop), HWA_SUCCESS);
    const TEVO_TEST_STATISTICS* s = TevoGetTestStatistics(node);
    EXPECT_EQ(s->CompareSuccesses, 20u);
    EXPECT_EQ(s->CompareErrors, 0u);
    EXPECT_EQ(p.AcceptBroadcastPackets, FALSE); // the caller's record as it was
    // The port leaves the loopback when the test ends, through either entry; the caller's settings keep
    // the mode written into them.
    EXPECT_FALSE(Model().phyLoopback());
    HWA_LINK_SETTINGS settings{};
    settings.Size = HWA_LINK_SETTINGS_SIZE;
    EXPECT_EQ(TevoTestPhyLoopback(node, &p, &settings, 0, nullptr, &stop), HWA_SUCCESS);
    EXPECT_EQ(settings.LoopbackMode, 2u);
    EXPECT_FALSE(Model().phyLoopback());
    settings.LoopbackMode = 2;
    EXPECT_EQ(_TevoBexelLoopback(node, &p, &settings, 0, nullptr, &stop), HWA_SUCCESS);
    EXPECT_FALSE(Model().phyLoopback());
    EXPECT_EQ(_TevoBexelLoopback(node, nullptr, &settings, 0, nullptr, &stop), HWA_PARAMETER_INVALID);
    EXPECT_FALSE(Model().phyLoopback());
}

// Faults the model injects end the loopback and EEPROM tests with a failure, never a pass or a hang.
TEST_F(BexelDiagTest, InjectedFaultsEndWithAFailingVerdict) {
    struct Case {
        const char* keys;
        HWA_STATUS loopback;
        HWA_STATUS eeprom;
    } cases[] = {
        // The NIC queue pair's creation is never confirmed: the adapter does not start.
        {"control_completion_missing = 3", HWA_RESOURCE_UNAVAILABLE, HWA_SUCCESS},
        {"control_completion_error = 2", HWA_RESOURCE_UNAVAILABLE, HWA_SUCCESS},
        // No EEPROM word can be read: the PHY stays unknown, so no PHY loopback, and no checksum.
        {"eeprom_stuck = true", TEVO_STATUS_LOOPBACK_MODE_NOT_SET, TEVO_STATUS_EEPROM_TEST_FAILED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        TEVO_ADAPTER_NODE* node = Node(PhyType(8), kFullFlags, c.keys);
        ASSERT_NE(node, nullptr);
        TEVO_TXRX_PARAMETERS p = Params(20);
        s32 stop = 0;
        EXPECT_EQ(TevoTestPhyLoopback(node, &p, nullptr, 0, nullptr, &stop), c.loopback);
        EXPECT_EQ(_TevoBexelTestEeprom(node), c.eeprom);
    }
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

TEST_F(BexelDiagTest, ExternalLoopbackWithoutAPlugEndsWithAClearFailure) {
    struct Case {
        u8 phyType;
        std::string keys;
        HWA_STATUS result;
        const char* said;
    } cases[] = {
        // A partner that does not send back: every attempt misses its frame.
        {1, "", TEVO_STATUS_EXPECTED_PACKET_NOT_RECEIVED, "0xc86b7014, attempt 5 of 5"},
        {1, "wire = \"unplugged\"", HWA_ADAPTER_NO_LINK, "0xc86a2008, attempt 5 of 5"},
        // A firmware PHY cannot loop externally: its link state does not report the mode.
        {8, "wire = \"loopback\"", TEVO_STATUS_LOOPBACK_MODE_NOT_SET,
         "Failing loopbackmode because loopback state could not be established"},
    };
    for (const Case& c : cases) {
        TEVO_ADAPTER_NODE* node = Node(PhyType(c.phyType), kFullFlags, c.keys);
        ASSERT_NE(node, nullptr);
        TEVO_BEXEL_EXTERNAL_COUNTS counts{};
        counts.PacketsAt10000 = 30;
        char text[TEVO_BEXEL_RESULT_TEXT_BYTES] = "stale";
        s32 stop = 0;
        EXPECT_EQ(_TevoBexelTestExternalLoopback(node, &counts, text, &stop), c.result) << c.keys;
        EXPECT_STREQ(text, "External Loopback Test failed loopback at 10000Mbps.\n") << c.keys;
        EXPECT_TRUE(Said(Messages(), c.said)) << c.said;
    }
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

// An EEPROM rewritten since the open with another layout: word 0 now puts section 1 at word 41, where
// neither section 2's signature nor its checksum is. The layout read at open still points at the old,
// intact sections; the test reads the layout afresh and fails.
TEST_F(BexelDiagTest, EepromTestReadsTheLayoutTheEepromHoldsNow) {
    TEVO_ADAPTER_NODE* node = Node();
    ASSERT_NE(node, nullptr);
    ASSERT_EQ(_TevoBexelTestEeprom(node), HWA_SUCCESS);
    ASSERT_EQ(HwaWriteEeprom16(node->AdapterHandle, 0, 0x0085), 0u);
    EXPECT_EQ(_TevoBexelTestEeprom(node), TEVO_STATUS_EEPROM_TEST_FAILED);
}

} // namespace
} // namespace bexeltest
