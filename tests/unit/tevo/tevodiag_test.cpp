// Test parameters, test statistics, the node's periodic callback and the status texts.
#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <string>

#include "hwaprim.h"
#include "hwastatus.h"
#include "tevo_fixture.h"

namespace {

using namespace tevotest;

// Exercises diagnostics calls that work on a node, a status code or a parameter block. Most cases
// need no adapter: they use a bare heap node or none, and just the statistics case opens a node on
// a simulated machine. The fixture class adds nothing to TevoTest, whose SetUp empties the family
// fills and whose TearDown frees whatever list a case left in `list`. The final test is outside
// the fixture, since it reads rows compiled in from tevostatus.def and needs no library session.
class TevoDiagTest : public TevoTest {};

void CallbackA(void*) {}
void CallbackB(void*) {}

TEST_F(TevoDiagTest, OneCallbackPerNode) {
    auto node = std::make_unique<TEVO_ADAPTER_NODE>();
    int context = 0;
    EXPECT_EQ(TevoRegisterCallback(nullptr, CallbackA, 10, &context), 1u);
    EXPECT_EQ(TevoRegisterCallback(node.get(), nullptr, 10, &context), 1u);
    EXPECT_EQ(TevoRegisterCallback(node.get(), CallbackA, 0, &context), 1u);

    // A stale time is planted because a node from make_unique starts out zeroed; without it the
    // zero after registering would prove nothing.
    node->LastCallbackTime = 77;
    ASSERT_EQ(TevoRegisterCallback(node.get(), CallbackA, 10, &context), 0u);
    EXPECT_EQ(node->LastCallbackTime, 0u);
    // Function, interval and context all differ from the first registration, so an overwrite of
    // any of the three shows in the checks that follow.
    EXPECT_EQ(TevoRegisterCallback(node.get(), CallbackB, 20, nullptr), TEVO_STATUS_CALLBACK_NOT_REGISTERED);
    EXPECT_STREQ(HwaGetStatusText(TEVO_STATUS_CALLBACK_NOT_REGISTERED), "Callback could not be registered");
    EXPECT_EQ(node->Callback, CallbackA) << "the first callback stays";
    EXPECT_EQ(node->CallbackInterval, 10u);
    EXPECT_EQ(node->CallbackContext, &context);

    EXPECT_EQ(TevoUnregisterCallback(node.get()), 0u);
    EXPECT_EQ(node->Callback, nullptr);
    EXPECT_EQ(node->CallbackInterval, 0u);
    EXPECT_EQ(node->CallbackContext, nullptr);
    EXPECT_EQ(TevoUnregisterCallback(node.get()), TEVO_STATUS_CALLBACK_NOT_REGISTERED);
    EXPECT_EQ(TevoUnregisterCallback(nullptr), 1u);
    // Unregistering frees the slot: the registration refused above now succeeds with the same
    // arguments, and a null context is accepted.
    EXPECT_EQ(TevoRegisterCallback(node.get(), CallbackB, 20, nullptr), 0u);
}

TEST_F(TevoDiagTest, StatusStringCopiesWhatFits) {
    struct Case {
        // `length` goes in as the buffer size and `lengthAfter` is what the call writes back: the
        // text plus its terminator. "Not Implemented" has 15 characters, so 16 just fits, while 15
        // leaves room for 14 characters and the terminator and still reports 16. An unknown code
        // reports 1, for the empty string.
        HWA_STATUS code;
        u32 length;
        HWA_STATUS result;
        const char* buffer; // expected contents, or nullptr when the buffer must be untouched
        u32 lengthAfter;
    };
    const Case cases[] = {
        {HWA_NOT_IMPLEMENTED, 16, 0, "Not Implemented", 16},
        {HWA_NOT_IMPLEMENTED, 40, 0, "Not Implemented", 16},
        {HWA_NOT_IMPLEMENTED, 15, HWA_NOT_ENOUGH_SPACE, "Not Implemente", 16},
        {HWA_NOT_IMPLEMENTED, 1, HWA_NOT_ENOUGH_SPACE, "", 16},
        // A buffer of no characters is never written (not even the terminator before it).
        {HWA_NOT_IMPLEMENTED, 0, HWA_NOT_ENOUGH_SPACE, nullptr, 16},
        {0, 8, 0, "Success", 8},
        {0xC86B7777u, 16, TEVO_STATUS_STRING_NOT_FOUND, "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.code << " length " << std::dec << c.length);
        char storage[64];
        // The '#' fill makes a write outside the given length visible. It also means that an
        // untouched buffer has no terminator, which is why the string comparison is skipped when
        // `c.buffer` is null.
        std::memset(storage, '#', sizeof storage);
        char* buffer = storage + 8; // room before the buffer to see a stray write
        u32 length = c.length;
        EXPECT_EQ(TevoGetStatusString(c.code, buffer, &length), c.result);
        EXPECT_EQ(length, c.lengthAfter);
        if (c.buffer != nullptr) {
            EXPECT_STREQ(buffer, c.buffer);
        }
        EXPECT_TRUE(std::all_of(storage, storage + 8, [](char ch) { return ch == '#'; }));
        // From `c.length` on, the buffer must still hold the fill. With length 0 this range is the
        // entire buffer, so the check covers the untouched case as well.
        EXPECT_TRUE(
            std::all_of(buffer + c.length, storage + sizeof storage, [](char ch) { return ch == '#'; }));
    }
    u32 length = 16;
    EXPECT_EQ(TevoGetStatusString(HWA_NOT_IMPLEMENTED, nullptr, &length), 0u)
        << "the length alone can be asked";
    EXPECT_EQ(TevoGetStatusString(HWA_NOT_IMPLEMENTED, nullptr, nullptr), 1u);
    EXPECT_STREQ(HwaGetStatusText(TEVO_STATUS_STRING_NOT_FOUND), "String was not found in string table");

    // This variant counts without the terminator, 15 against the 16 above. The 99 further down
    // shows that an unknown code leaves the caller's length as it was.
    u32 textLength = 0;
    EXPECT_STREQ(TevoGetStatusText(HWA_NOT_IMPLEMENTED, &textLength), "Not Implemented");
    EXPECT_EQ(textLength, 15u);
    textLength = 99;
    EXPECT_EQ(TevoGetStatusText(0xC86B7777u, &textLength), nullptr);
    EXPECT_EQ(textLength, 99u);
}

TEST_F(TevoDiagTest, DiagnosticCodesRegisterTheirTexts) {
    const struct {
        HWA_STATUS code;
        const char* text;
    } codes[] = {
        {0x486B701Au, "Packet failed validation"},
        {0xC86B600Cu, "Adapter not ready"},
        {0xC86B7014u, "Expected packet was not received"},
        {0xC86B8016u, "The script had a syntax error."},
    };
    for (const auto& c : codes) {
        // The text is looked up after the code has passed through _TevoMakeStatus, which hands the
        // code back unchanged, even for the unknown code below that has no text.
        EXPECT_EQ(_TevoMakeStatus(c.code), c.code);
        EXPECT_STREQ(HwaGetStatusText(c.code), c.text);
    }
    EXPECT_EQ(_TevoMakeStatus(0xC86B7777u), 0xC86B7777u);
    EXPECT_EQ(HwaGetStatusText(0xC86B7777u), nullptr);
}

TEST_F(TevoDiagTest, AllocatedParameters) {
    TEVO_TXRX_PARAMETERS* plain = TevoAllocateTxrxParameters(FALSE);
    ASSERT_NE(plain, nullptr);
    const u8* bytes = reinterpret_cast<const u8*>(plain);
    // Comparing raw bytes rather than fields covers members that this test does not name.
    EXPECT_TRUE(std::all_of(bytes, bytes + sizeof(*plain), [](u8 b) { return b == 0; }));
    HwaFreeMemory(plain, __FILE__, __LINE__);

    TEVO_TXRX_PARAMETERS* preset = TevoAllocateTxrxParameters(TRUE);
    ASSERT_NE(preset, nullptr);
    EXPECT_EQ(preset->ClearStatsCounts, 1);
    EXPECT_EQ(preset->PacketFormat, 0xFFFFFFFFFF020000ull);
    EXPECT_EQ(preset->PacketsToSend, 0u);
    EXPECT_EQ(preset->VerifyReceiveData, 0);
    HwaFreeMemory(preset, __FILE__, __LINE__);
}

int g_hardwareClears = 0;
// The nonzero return matters: TevoClearAdapterStatistics is still expected to answer 0, so the
// slot's status must not reach the caller.
HWA_STATUS CountClears(HWA_ADAPTER_HANDLE) {
    g_hardwareClears++;
    return 0xC86A0001u; // not looked at
}

TEST_F(TevoDiagTest, ClearingStatisticsClearsNodeHardwareAndQueues) {
    SimMachine machine({{"0000:03:00.0", 0x6E2B, 0xC93E}});
    ASSERT_TRUE(machine.ok()) << machine.error();
    FakeFamily family;
    family.Claim(0x6E2B, 0xC93E);
    // The slots are set before the adapter is opened. Three receive queues match the loops below,
    // which touch QueueReceive[0] to QueueReceive[2].
    family.fillSlots = [](HWA_ADAPTER_STRUCTURE* adapter) {
        adapter->Functions.GetReceiveQueueCount = [](HWA_ADAPTER_HANDLE) -> u32 { return 3; };
        adapter->Functions.ClearAdapterStatistics = CountClears;
    };
    g_hardwareClears = 0;
    ASSERT_EQ(TevoGenerateAdapterList(TEVO_LIST_FILTER_SUPPORTED, FALSE, &list), 0u);
    TEVO_ADAPTER_NODE* node = TevoGetNthAdapter(list, 0);
    ASSERT_EQ(TevoInitializeAdapter(0xE0000000u, node), 0u);

    node->TestStatistics.PacketsSent = 5;
    node->TestStatistics.CompareErrors = 2;
    for (u32 i = 0; i < 3; i++) {
        node->QueueReceive[i].ReceivedPackets = 10 + i;
        node->QueueReceive[i].Enabled = TRUE;
    }
    EXPECT_EQ(TevoClearAdapterStatistics(node), 0u);
    TEVO_TEST_STATISTICS* stats = TevoGetTestStatistics(node);
    const u8* bytes = reinterpret_cast<const u8*>(stats);
    EXPECT_TRUE(std::all_of(bytes, bytes + sizeof(*stats), [](u8 b) { return b == 0; }));
    EXPECT_EQ(g_hardwareClears, 1);
    for (u32 i = 0; i < 3; i++) {
        EXPECT_EQ(node->QueueReceive[i].ReceivedPackets, 0u);
        EXPECT_EQ(node->QueueReceive[i].Enabled, TRUE) << "only the counts are cleared";
    }
    EXPECT_EQ(TevoClearAdapterStatistics(nullptr), 1u);
}

TEST_F(TevoDiagTest, AccessorsAreNullSafe) {
    EXPECT_EQ(TevoGetAdapterHandle(nullptr), nullptr);
    EXPECT_EQ(TevoGetMacAddress(nullptr), nullptr);
    EXPECT_EQ(TevoGetTestStatistics(nullptr), nullptr);
    EXPECT_EQ(TevoGetFamilyContext(nullptr), nullptr);
    EXPECT_EQ(TevoGetDeviceLocation(nullptr), nullptr);
    EXPECT_EQ(TevoGetPciDevice(nullptr), nullptr);
    EXPECT_EQ(TevoGetInitFlags(nullptr), 0u);
    EXPECT_EQ(TevoGetTestState(nullptr), 0);
    EXPECT_EQ(TevoGetFailedPacketRecord(nullptr), nullptr);
    EXPECT_EQ(TevoGetLinkStateRecord(nullptr), nullptr);

    auto node = std::make_unique<TEVO_ADAPTER_NODE>();
    EXPECT_EQ(TevoGetFailedPacketRecord(node.get()), nullptr) << "no failure stored";
    // The accessor goes by the Stored flag: the same node gives null while it is 0 and the address
    // of its own record once it is set.
    node->FailedPacket.Stored = 1;
    EXPECT_EQ(TevoGetFailedPacketRecord(node.get()), &node->FailedPacket);
    EXPECT_EQ(TevoGetMacAddress(node.get()), node->MacAddress);
}

} // namespace

TEST(TevoStatusTable, NamesAndValuesAreUniqueAndInTheDiagnosticsFacility) {
    const struct {
        const char* name;
        HWA_STATUS value;
        const char* text;
    } rows[] = {
#define TEVO_STATUS_ROW(name, value, text) {#name, value, text},
#include "tevostatus.def"
    };
    std::set<std::string> names;
    std::set<HWA_STATUS> values;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_TRUE(names.insert(row.name).second) << "name used twice";
        EXPECT_TRUE(values.insert(row.value).second) << "value used twice";
        // The facility sits in bits 16 to 19. For 0xC86B7014 the shift gives 0xC86B and the mask
        // keeps 0xB.
        EXPECT_EQ((row.value >> 16) & 0xFu, HWA_FACILITY_DIAGNOSTICS);
        EXPECT_GT(std::strlen(row.text), 0u);
    }
}
