// The 10/100 IP-security engine self-test on the "mirdo" model: the capability and revision paths, the
// bounds of a caller's records, the parser's DMA layout, the test configuration reaching the controller,
// and an engine that never completes the control block never passing.
#include <cstring>
#include <string>
#include <vector>

#include "mirdo_fixture.h"
#include "module1/diag/mirdo_d_ipsec.h"
#include "tevoapi.h"

namespace mirdotest {
namespace {

// One record of a caller's block, with the lengths as written (so that they can be out of range).
struct RecordSpec {
    // The defaults form one MD5 record within the limits the parser accepts, so a test can change
    // a single field and know that this field caused the refusal. The encrypted offset is written
    // to the block for the DES and 3DES types alone.
    std::string description = "MD-5 Authentication ";
    u16 type = TEVO_MIRDO_IPSEC_MD5;
    u16 payload = 96;
    u16 encryptedOffset = 50;
    u16 header = 32;
    u16 sa = 28;
    int descriptionLength = -1; // -1: the text and its NUL
};

// A caller's block in storage of the largest block size, the rest zero.
std::vector<u8> Block(u16 adapterType, const std::vector<RecordSpec>& records, int tests = -1) {
    std::vector<u8> out;
    // Low byte first: 0x0060 goes out as 0x60, 0x00.
    auto put16 = [&](u16 v) {
        out.push_back(static_cast<u8>(v));
        out.push_back(static_cast<u8>(v >> 8));
    };
    put16(adapterType);
    // A negative count means the true number of records; any other value is written as it is, so a
    // block can claim six tests while holding one, or none at all.
    put16(static_cast<u16>(tests < 0 ? records.size() : static_cast<std::size_t>(tests)));
    // Each record carries its own lengths, so where the next one starts depends on every length
    // before it. The default record takes 2 + 21 + 2 + 2 + 96 + 2 + 32 + 2 + 28 = 187 bytes:
    // description length and text, type, payload length and payload, header length and header,
    // association length and association.
    for (const RecordSpec& r : records) {
        // By default the length counts the closing NUL: the 20 characters of "MD-5 Authentication
        // " give 21. An explicit length equal to the text size leaves the NUL out.
        const u16 length =
            static_cast<u16>(r.descriptionLength < 0 ? r.description.size() + 1 : r.descriptionLength);
        put16(length);
        std::string text = r.description;
        // Growing the text adds the NUL, and a shorter length would cut the text, so the bytes
        // written always match the length field and the fields that follow stay aligned.
        text.resize(length, '\0');
        out.insert(out.end(), text.begin(), text.end());
        put16(r.type);
        put16(r.payload);
        out.insert(out.end(), r.payload, 0x5A);
        // The encrypted offset exists in the cipher records alone. Writing it for a digest record
        // would shift the header length and all that follows by two bytes.
        if (r.type == TEVO_MIRDO_IPSEC_DES || r.type == TEVO_MIRDO_IPSEC_3DES) {
            put16(r.encryptedOffset);
        }
        put16(r.header);
        out.insert(out.end(), r.header, 0x00);
        put16(r.sa);
        out.insert(out.end(), r.sa, 0x00);
    }
    // The self-test receives a bare pointer with no size. Storage of the full block size keeps a
    // parse that runs on past the last record inside this vector, where it meets zeros.
    out.resize(TEVO_MIRDO_IPSEC_MAX_BLOCK, 0);
    return out;
}

class MirdoIpSecTest : public MirdoTest {
  protected:
    // The nodes are freed before the base fixture is taken down, since they were created on the
    // board it booted.
    void TearDown() override {
        (void)TevoFreeAdapterList(&list_);
        MirdoTest::TearDown();
    }

    // Boots a classic board with the given revision and security capability and returns a node
    // opened on it with rings. The node belongs to list_: the next call or TearDown frees it, so a
    // pointer must not be kept across calls. A failed creation is only recorded here, as a fatal
    // assertion cannot be used in a function that returns a value; callers therefore assert on the
    // pointer again.
    TEVO_ADAPTER_NODE* Node(u8 revision, u32 capability) {
        BoardSpec spec;
        spec.device = MIRDO_CLASSIC_DEVICE_ID;
        spec.revision = revision;
        // The key is written in decimal: 0x38 becomes "security_capability = 56".
        spec.keys = "security_capability = " + std::to_string(capability);
        Boot(spec);
        (void)TevoFreeAdapterList(&list_);
        HWA_DEVICE_LOCATION location = Location();
        TEVO_ADAPTER_NODE* node = TevoCreateAdapterFromLocation(&list_, &location, nullptr, TRUE, kTxRxFlags);
        EXPECT_NE(node, nullptr);
        (void)Messages();
        return node;
    }

    TEVO_ADAPTER_LIST list_ = nullptr;
};

TEST_F(MirdoIpSecTest, CapabilityAndRevisionPathsAndAnEngineThatNeverCompletes) {
    struct Case {
        u8 revision;
        u32 capability;
        u32 testable;
        HWA_STATUS result;
        std::vector<std::string> said;
        // Compared with both the message on entering PHY loopback and the one on leaving it, so a
        // configured run must show the pair and a run refused early must show neither.
        bool configured;
    } cases[] = {
        // Block A: the DES record is handed over, the engine writes nothing, so the check fails.
        {0x0D,
         0x38,
         TEVO_MIRDO_IPSEC_FULL,
         TEVO_STATUS_IPSEC_TEST_FAILED,
         {"AdapterType=1", "NumTests=5", "_TevoMirdoPerformIpSecurityTest: DES 64 bit encryption/decryption ",
          "Encryption probably didn't work."},
         true},
        {9,
         0x18,
         TEVO_MIRDO_IPSEC_REDUCED,
         TEVO_STATUS_IPSEC_TEST_FAILED,
         {"AdapterType=0", "Encryption probably didn't work."},
         true},
        {8, 0x38, TEVO_MIRDO_IPSEC_FULL, HWA_NOT_IMPLEMENTED, {"Invalid IPSec data."}, false},
        {0x0D,
         0x30,
         TEVO_MIRDO_IPSEC_NONE,
         TEVO_STATUS_IPSEC_TEST_FAILED,
         {"Security features are not available on this adapter."},
         false},
    };
    for (const Case& c : cases) {
        TEVO_ADAPTER_NODE* node = Node(c.revision, c.capability);
        ASSERT_NE(node, nullptr);
        // Being testable does not settle the outcome: the revision 8 row reports the full engine
        // here, yet the run below ends as not implemented.
        EXPECT_EQ(_TevoMirdoIsIpSecTestable(node), c.testable) << int(c.revision);
        // A null block makes the self-test use its built-in vectors; the expected AdapterType text
        // shows which form the revision led to, 1 for 0x0D and 0 for 9.
        EXPECT_EQ(_TevoMirdoTestIpSecurity(node, nullptr), c.result) << int(c.revision);
        const std::vector<std::string> said = Messages();
        for (const std::string& text : c.said) {
            EXPECT_TRUE(Contains(said, text)) << int(c.revision) << ": " << text;
        }
        EXPECT_FALSE(Contains(said, "Test PASSED."));
        EXPECT_EQ(Contains(said, "_TevoMirdoConfigureIpSecTest: Setting PHY LB Mode"), c.configured);
        EXPECT_EQ(Contains(said, "Returning from PHY LB Mode"), c.configured);
    }
}

TEST_F(MirdoIpSecTest, ReducedEngineSkipsTripleDesAndAMissingDigestFails) {
    RecordSpec tripleDes;
    tripleDes.description = "3DES 192 bit encryption/decryption ";
    tripleDes.type = TEVO_MIRDO_IPSEC_3DES;
    tripleDes.sa = 44;
    // The 3DES record must come first, because the first failure names the result. It takes 220
    // bytes, so the MD5 record starts at byte 224. With capability 0x08 the cipher record is
    // passed over and the missing digest is reported; with 0x38 the cipher record runs and fails
    // first.
    const std::vector<u8> block = Block(1, {tripleDes, RecordSpec{}});
    struct Case {
        u32 capability;
        const char* said;
        bool tripleDesRan;
    } cases[] = {{0x08, "Authentication probably didn't work.", false},
                 {0x38, "Encryption probably didn't work.", true}};
    for (const Case& c : cases) {
        TEVO_ADAPTER_NODE* node = Node(0x0D, c.capability);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(_TevoMirdoTestIpSecurity(node, block.data()), TEVO_STATUS_IPSEC_TEST_FAILED);
        const std::vector<std::string> said = Messages();
        EXPECT_TRUE(Contains(said, c.said)) << c.capability;
        EXPECT_EQ(Contains(said, "_TevoMirdoPerformIpSecurityTest: 3DES 192 bit"), c.tripleDesRan)
            << c.capability;
        EXPECT_FALSE(Contains(said, "Test PASSED."));
    }
}

TEST_F(MirdoIpSecTest, CallerRecordsOutOfBoundsEndTheTest) {
    // Starts from a valid record and applies one change. The parameter is a plain function
    // pointer, so the lambdas passed in cannot capture anything.
    auto with = [](void (*change)(RecordSpec*)) {
        RecordSpec r;
        change(&r);
        return r;
    };
    // The length rows sit just past an edge: header 33 is refused while the default 32 is
    // accepted. The row claiming six tests expects the digest failure of its one real record, not
    // a parameter error. The last two rows are refused as a whole, for having no tests or the
    // wrong block form for the revision.
    struct Case {
        const char* name;
        std::vector<u8> block;
        HWA_STATUS result;
        const char* said;
    } cases[] = {
        {"header 33", Block(1, {with([](RecordSpec* r) { r->header = 33; })}), HWA_PARAMETER_INVALID,
         "Invalid data doesn't allow runnung IPSec test."},
        {"header 0", Block(1, {with([](RecordSpec* r) { r->header = 0; })}), HWA_PARAMETER_INVALID,
         "Invalid data doesn't allow runnung IPSec test."},
        {"payload 129", Block(1, {with([](RecordSpec* r) { r->payload = 129; })}), HWA_PARAMETER_INVALID,
         "Invalid data doesn't allow runnung IPSec test."},
        {"association 107", Block(1, {with([](RecordSpec* r) { r->sa = 107; })}), HWA_PARAMETER_INVALID,
         "Invalid data doesn't allow runnung IPSec test."},
        {"description longer than the record's text",
         Block(1, {with([](RecordSpec* r) { r->description = std::string(80, 'x'); })}),
         HWA_PARAMETER_INVALID, "Invalid data doesn't allow runnung IPSec test."},
        {"description without its NUL",
         Block(1,
               {with([](RecordSpec* r) { r->descriptionLength = static_cast<int>(r->description.size()); })}),
         HWA_PARAMETER_INVALID, "Invalid data doesn't allow runnung IPSec test."},
        {"encrypted part beyond the payload", Block(1, {with([](RecordSpec* r) {
                                                        r->type = TEVO_MIRDO_IPSEC_DES;
                                                        // Offset 96 in a 96-byte payload leaves nothing to
                                                        // encrypt; the type has to be a cipher for the
                                                        // offset to be written at all.
                                                        r->encryptedOffset = 96;
                                                    })}),
         HWA_PARAMETER_INVALID, "Invalid data doesn't allow runnung IPSec test."},
        {"more tests than records", Block(1, {RecordSpec{}}, 6), TEVO_STATUS_IPSEC_TEST_FAILED,
         "Authentication probably didn't work."},
        {"no tests", Block(1, {}, 0), HWA_NOT_IMPLEMENTED, "Adapter Does not support IPSec Testing."},
        {"buffer-descriptor form on revision 0x0D", Block(0, {RecordSpec{}}), HWA_NOT_IMPLEMENTED,
         "Adapter Does not support IPSec Testing."},
    };
    for (const Case& c : cases) {
        TEVO_ADAPTER_NODE* node = Node(0x0D, 0x38);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(_TevoMirdoTestIpSecurity(node, c.block.data()), c.result) << c.name;
        const std::vector<std::string> said = Messages();
        EXPECT_TRUE(Contains(said, c.said)) << c.name;
        // The configuration goes back whatever ended the run.
        EXPECT_TRUE(Contains(said, "Returning from PHY LB Mode")) << c.name;
    }
}

TEST_F(MirdoIpSecTest, ParserLaysOutTheControlBlockAndTheAssociation) {
    TEVO_ADAPTER_NODE* node = Node(9, 0x38);
    ASSERT_NE(node, nullptr);
    HWA_ADAPTER_HANDLE h = node->AdapterHandle;
    u64 ipcbPhysical = 0, saPhysical = 0;
    void* ipcb =
        HwaAllocateDeviceDmaMemory(h, TEVO_MIRDO_IPCB_BYTES, 4096, &ipcbPhysical, __FILE__, __LINE__);
    void* sa = HwaAllocateDeviceDmaMemory(h, TEVO_MIRDO_SA_BYTES, 4096, &saPhysical, __FILE__, __LINE__);
    ASSERT_NE(ipcb, nullptr);
    ASSERT_NE(sa, nullptr);
    // An arbitrary address: the parser only stores it, and this test never hands the control block
    // to the engine.
    const u64 outputPhysical = 0x12345000;

    u32 size = 0;
    const u8* blockB = _TevoMirdoIpSecBlockB(&size);
    // Parsing starts after the four bytes of adapter type and test count; End is one past the
    // block's last byte.
    TEVO_MIRDO_IPSEC_CURSOR cursor{blockB + 4, blockB + size};
    TEVO_MIRDO_IPSEC_RECORD record;
    ASSERT_EQ(_TevoMirdoParseIpSecTestVector(&record, &cursor, ipcb, sa, ipcbPhysical, saPhysical,
                                             outputPhysical, 0),
              HWA_SUCCESS);
    EXPECT_STREQ(record.Description, "DES 64 bit encryption/decryption ");
    EXPECT_EQ(record.PayloadLength, 96u);
    EXPECT_EQ(record.EncryptedOffset, 50u);
    EXPECT_EQ(cursor.Next, blockB + 4 + 202); // one record of block B's first kind

    std::vector<u8> control(TEVO_MIRDO_IPCB_BYTES), association(TEVO_MIRDO_SA_BYTES);
    HwaKtoUMemcpy(control.data(), ipcb, control.size());
    HwaKtoUMemcpy(association.data(), sa, association.size());
    // Copying the bytes out avoids an unaligned or wrongly typed read.
    auto u32At = [](const std::vector<u8>& b, u32 offset) {
        u32 v = 0;
        std::memcpy(&v, b.data() + offset, 4);
        return v;
    };
    EXPECT_EQ(0, std::memcmp(control.data() + 0x20, record.Payload, 96));
    EXPECT_EQ(u32At(control, 0x18), static_cast<u32>(saPhysical));
    // In this form the payload is reached in two steps: offset 0x08 points to a descriptor at
    // 0xA0, whose first dword points back to the payload at 0x20 and whose next two bytes hold its
    // length, 96. Moving any of the three means changing the others.
    EXPECT_EQ(u32At(control, 0x08), static_cast<u32>(ipcbPhysical + 0xA0));
    EXPECT_EQ(control[0x0E], 96u);
    EXPECT_EQ(control[0x0F], 1u);
    EXPECT_EQ(u32At(control, 0xA0), static_cast<u32>(ipcbPhysical + 0x20));
    EXPECT_EQ(control[0xA4] | control[0xA5] << 8, 96);
    EXPECT_EQ(u32At(association, 0x08), static_cast<u32>(outputPhysical));
    // The second output address lies 0x80 above the first: 0x12345080 here.
    EXPECT_EQ(u32At(association, 0x0C), static_cast<u32>(outputPhysical + 0x80));

    // A record that runs past the block's end is refused.
    TEVO_MIRDO_IPSEC_CURSOR cut{blockB + 4, blockB + 4 + 100};
    // The cursor ends 100 bytes into a 202-byte record, so the refusal must come from comparing
    // lengths with End.
    EXPECT_EQ(
        _TevoMirdoParseIpSecTestVector(&record, &cut, ipcb, sa, ipcbPhysical, saPhysical, outputPhysical, 0),
        HWA_PARAMETER_INVALID);

    // Block A holds its five records exactly.
    const u8* blockA = _TevoMirdoIpSecBlockA(&size);
    // 1021 bytes in all, the leading 4 being the adapter type and test count.
    EXPECT_EQ(size, 4u + 194 + 212 + 187 + 187 + 237);
    TEVO_MIRDO_IPSEC_CURSOR all{blockA + 4, blockA + size};
    // Each call moves the cursor to the next record and reuses the same record and DMA areas, so
    // only the last layout remains.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(_TevoMirdoParseIpSecTestVector(&record, &all, ipcb, sa, ipcbPhysical, saPhysical,
                                                 outputPhysical, 1),
                  HWA_SUCCESS)
            << i;
    }
    // Ending exactly on End shows that no record was read short or long.
    EXPECT_EQ(all.Next, all.End);
    // The test owns both areas and returns them while the adapter handle is still open; the node
    // goes later, in TearDown.
    HwaFreeDeviceDmaMemory(h, ipcb, __FILE__, __LINE__);
    HwaFreeDeviceDmaMemory(h, sa, __FILE__, __LINE__);
}

TEST_F(MirdoIpSecTest, TestConfigurationReachesTheControllerAndIsUndone) {
    TEVO_ADAPTER_NODE* node = Node(0x0D, 0x38);
    ASSERT_NE(node, nullptr);
    ASSERT_EQ(_TevoMirdoConfigureIpSecTest(node), HWA_SUCCESS);
    const u8 expected[22] = {0x16, 0x44, 0x00, 0x00, 0x00, 0x00, 0xA2, 0x02, 0x01, 0x00, 0xEE,
                             0x00, 0x60, 0x00, 0xF2, 0xC8, 0x00, 0x20, 0xF2, 0xC0, 0x3F, 0x05};
    const auto& configured = Model().configureBytes();
    EXPECT_EQ(0, std::memcmp(configured.data(), expected, sizeof(expected)));
    ASSERT_EQ(_TevoMirdoRestoreConfigFromIpSecState(node), HWA_SUCCESS);
    // Byte 10 was 0xEE under the test configuration, so another value shows that a new
    // configuration reached the controller.
    EXPECT_NE(Model().configureBytes()[10], 0xEE);
}

TEST_F(MirdoIpSecTest, CopyIpcbKeepsTheLinkWordAndRefusesLongBlocks) {
    TEVO_ADAPTER_NODE* node = Node(0x0D, 0x38);
    ASSERT_NE(node, nullptr);
    u64 physical = 0;
    void* block = HwaAllocateDeviceDmaMemory(node->AdapterHandle, 2048, 4096, &physical, __FILE__, __LINE__);
    ASSERT_NE(block, nullptr);
    const u32 link = 0xCAFE0040;
    // Planted before the copy with a value unlike the 0x77 fill, so that overwriting bytes 4 to 7
    // would show.
    HwaUtoKMemcpy(static_cast<u8*>(block) + 4, &link, 4);
    std::vector<u8> source(1519, 0x77);
    // Both buffers could hold 1519 bytes, so the refusal comes from the length limit itself; 1518
    // is the largest length accepted.
    EXPECT_EQ(_TevoMirdoCopyIpcb(nullptr, block, source.data(), 1519), HWA_PACKET_TOO_LARGE);
    EXPECT_EQ(_TevoMirdoCopyIpcb(nullptr, block, source.data(), 1518), HWA_SUCCESS);
    std::vector<u8> copied(1518);
    HwaKtoUMemcpy(copied.data(), block, copied.size());
    u32 kept = 0;
    std::memcpy(&kept, copied.data() + 4, 4);
    EXPECT_EQ(kept, link);
    EXPECT_EQ(copied[0], 0x77);
    // Index 1517 is the last of the 1518 bytes, which shows that the copy resumes after the link
    // word and runs to the end.
    EXPECT_EQ(copied[1517], 0x77);
    HwaFreeDeviceDmaMemory(node->AdapterHandle, block, __FILE__, __LINE__);
}

} // namespace
} // namespace mirdotest
