// Opening a node's adapter, binding the family diagnostics and releasing the adapter.
#include <algorithm>
#include <cstring>

#include "hwamodule.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "tevo_fixture.h"
#include "tevoengine.h"
#include "tevopacket.h"

namespace {

using namespace tevotest;

// What the test family's fills did, for the test to look at.
struct FillLog {
    int fills = 0;
    int contexts = 0;
    u32 configuredFlags = 0;
    // The one field a test sets instead of reading: ConfigureForFlags returns it, so a test can
    // choose the outcome of an opening.
    HWA_STATUS configureResult = 0;
};
// Global because the function table holds plain function pointers, which cannot carry a pointer to
// the test. SetUp resets it, so counts do not leak from one test into the next.
FillLog g_log;

// The block comes from the library's allocator because TevoReleaseAdapter, not this test, gives it
// back and clears the pointer.
HWA_STATUS MakeContext(TEVO_ADAPTER_NODE* node) {
    g_log.contexts++;
    node->FamilyContext = HwaAllocateMemory(64, __FILE__, __LINE__);
    return 0;
}

HWA_STATUS ConfigureForFlags(TEVO_ADAPTER_NODE* node, u32 flags) {
    g_log.configuredFlags = flags;
    // Leaves a mark on the node, so a test can see that the call reached it and not just the log.
    node->DefaultLoopbackMode = 2;
    return g_log.configureResult;
}

// A family's fill: context, flags and one test.
HWA_STATUS FullFill(TEVO_ADAPTER_NODE* node) {
    g_log.fills++;
    node->FunctionTable.InitializeFamilyContext = MakeContext;
    node->FunctionTable.ConfigureForFlags = ConfigureForFlags;
    node->FunctionTable.TestEeprom = [](TEVO_ADAPTER_NODE*) -> HWA_STATUS { return 0; };
    return 0;
}

// Installs one entry before it fails, so tests can tell whether a failed fill's entries are kept
// or wiped.
HWA_STATUS FailingFill(TEVO_ADAPTER_NODE* node) {
    g_log.fills++;
    node->FunctionTable.TestFifo = [](TEVO_ADAPTER_NODE*, TEVO_STOP_FLAG) -> HWA_STATUS { return 0; };
    return 0xC86A0001u;
}

bool TableIsEmpty(const TEVO_ADAPTER_NODE& node) {
    // Scanning raw bytes covers the whole table, including entries added later. It relies on a
    // null function pointer being stored as zero bytes.
    const u8* bytes = reinterpret_cast<const u8*>(&node.FunctionTable);
    return std::all_of(bytes, bytes + sizeof(node.FunctionTable), [](u8 b) { return b == 0; });
}

class AdapterOpenTest : public TevoTest {
  protected:
    // The order matters: the machine supplies the function, the family claims it, and only then
    // can the supported list contain a node. Building with FALSE leaves that node closed, so each
    // test does its own opening.
    void SetUp() override {
        TevoTest::SetUp();
        g_log = FillLog{};
        machine_ = std::make_unique<SimMachine>(std::vector<SimFunction>{{"0000:03:00.0", 0x6E2B, 0xC93E}});
        ASSERT_TRUE(machine_->ok()) << machine_->error();
        family_ = std::make_unique<FakeFamily>();
        family_->Claim(0x6E2B, 0xC93E);
        // The MAC address lives in words 0-2 of the fake's NVM.
        family_->eeprom[0] = 0xAA00;
        family_->eeprom[1] = 0xC900;
        family_->eeprom[2] = 0x013E;
        ASSERT_EQ(TevoGenerateAdapterList(TEVO_LIST_FILTER_SUPPORTED, FALSE, &list), 0u);
        node_ = TevoGetNthAdapter(list, 0);
        ASSERT_NE(node_, nullptr);
    }
    // The list is freed while the family still exists, because releasing an open adapter calls
    // into the family. The simulated machine goes last.
    void TearDown() override {
        (void)TevoFreeAdapterList(&list);
        family_.reset();
        TevoTest::TearDown();
        machine_.reset();
    }

    std::unique_ptr<SimMachine> machine_;
    std::unique_ptr<FakeFamily> family_;
    // Borrowed from the list, which owns it; it dangles once the list is freed or rebuilt.
    TEVO_ADAPTER_NODE* node_ = nullptr;
};

TEST_F(AdapterOpenTest, UpdateToolFlagsReadTheMacAndMakeNoTxrxState) {
    _TevoFamilyFills[0] = FullFill;
    // An unusual value, so that finding it as the result shows it was passed through. The adapter
    // stays open even though the result is not 0.
    g_log.configureResult = 0x12345;
    _HwaSetDebugMask(HWA_DEBUG_INIT);

    EXPECT_EQ(TevoInitializeAdapter(0x60000000, node_), 0x12345u) << "the result is ConfigureForFlags'";
    const std::vector<std::string> lines = DebugBodies();
    EXPECT_EQ(lines.front(), "TEVO Initializing adapter\n");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "HwaInitializeAdapter returns 0\n"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Reading MAC address\n"), lines.end());

    ASSERT_NE(node_->AdapterHandle, nullptr);
    EXPECT_EQ(_HwaHandleToAdapterStructure(node_->AdapterHandle)->UserContext, node_);
    EXPECT_EQ(node_->InitFlags, 0x60000000u);
    EXPECT_EQ(g_log.configuredFlags, 0x60000000u);
    EXPECT_EQ(g_log.contexts, 1);
    EXPECT_NE(node_->FamilyContext, nullptr);
    EXPECT_EQ(node_->DefaultLoopbackMode, 2u);
    // Each NVM word gives its low byte first: 0xAA00 becomes 00 AA, 0xC900 becomes 00 C9 and
    // 0x013E becomes 3E 01.
    const u8 mac[6] = {0x00, 0xAA, 0x00, 0xC9, 0x3E, 0x01};
    EXPECT_EQ(std::memcmp(node_->MacAddress, mac, 6), 0);
    // No transmit/receive state without bit 31.
    EXPECT_EQ(node_->HeaderStack, nullptr);
    EXPECT_EQ(node_->QueueReceive, nullptr);
    EXPECT_TRUE(std::all_of(node_->RandomTable, node_->RandomTable + 256, [](u8 b) { return b == 0; }));

    EXPECT_EQ(TevoReleaseAdapter(node_), 0u);
    EXPECT_EQ(node_->AdapterHandle, nullptr);
    EXPECT_EQ(node_->FamilyContext, nullptr);
    EXPECT_EQ(family_->releaseCalls, 1);
    EXPECT_EQ(node_->FunctionTable.TestEeprom != nullptr, true) << "the table is not cleared at release";
}

TEST_F(AdapterOpenTest, FlagsWithoutEepromOrTxrxReadNoMac) {
    EXPECT_EQ(TevoInitializeAdapter(HWA_INIT_FLAG_FLASH, node_), 0u);
    // SetUp put a non-zero address in the NVM, so zeros here mean that it was not read.
    EXPECT_TRUE(std::all_of(node_->MacAddress, node_->MacAddress + 6, [](u8 b) { return b == 0; }));
}

TEST_F(AdapterOpenTest, TransmitReceiveFlagPreparesTheEngineState) {
    // The family installs this slot in the adapter; its answer of 4 is what sizes the QueueReceive
    // array.
    family_->fillSlots = [](HWA_ADAPTER_STRUCTURE* adapter) {
        adapter->Functions.GetReceiveQueueCount = [](HWA_ADAPTER_HANDLE) -> u32 { return 4; };
    };
    ASSERT_EQ(TevoInitializeAdapter(0x80000000u | 0x60000000u, node_), 0u);

    // Sorts a copy and leaves the node's table alone. If 0..255 each occur once, sorted entry i
    // equals i; a duplicate or a gap breaks the match at some index.
    std::vector<u8> table(node_->RandomTable, node_->RandomTable + 256);
    std::sort(table.begin(), table.end());
    for (u32 i = 0; i < 256; i++) {
        ASSERT_EQ(table[i], i) << "the random table is a permutation of 0..255";
    }
    ASSERT_NE(node_->HeaderStack, nullptr);
    EXPECT_EQ(node_->HeaderStack->PacketSequenceNumber, 1u);
    EXPECT_EQ(node_->HeaderStack->Headers[0].Type, 0u);
    ASSERT_NE(node_->QueueReceive, nullptr);
    EXPECT_EQ(node_->QueueReceiveCount, 4u);
    for (u32 i = 0; i < 4; i++) {
        EXPECT_EQ(node_->QueueReceive[i].ReceivedPackets, 0u);
        EXPECT_EQ(node_->QueueReceive[i].Enabled, 0);
    }

    EXPECT_EQ(TevoReleaseAdapter(node_), 0u);
    EXPECT_EQ(node_->HeaderStack, nullptr);
    EXPECT_EQ(node_->QueueReceive, nullptr);
}

TEST_F(AdapterOpenTest, AFailedBindStillOpens) {
    _TevoFamilyFills[0] = FailingFill;
    EXPECT_EQ(TevoInitializeAdapter(0x60000000, node_), 0u);
    EXPECT_NE(node_->AdapterHandle, nullptr);
    EXPECT_EQ(g_log.fills, 1);
    // The failing fill never installed InitializeFamilyContext, so there was nothing to make a
    // context with.
    EXPECT_EQ(node_->FamilyContext, nullptr);

    // The bind itself reports the failure; what the failed fill put in stays.
    EXPECT_EQ(_TevoBindFunctionTable(node_->DeviceLocation, node_), TEVO_STATUS_FUNCTION_TABLE_INIT_FAILURE);
    EXPECT_NE(node_->FunctionTable.TestFifo, nullptr);
    EXPECT_STREQ(HwaGetStatusText(TEVO_STATUS_FUNCTION_TABLE_INIT_FAILURE), "Function table init failure");
}

TEST_F(AdapterOpenTest, AFailingFillLetsTheNextModuleBind) {
    _TevoFamilyFills[0] = FailingFill;
    // Now modules 0 and 3 both claim the device. Module 0 is tried first and its fill fails, so
    // the search has to go on to module 3; the count of two fills shows that both ran.
    FakeFamily other(3);
    other.Claim(0x6E2B, 0xC93E);
    _TevoFamilyFills[3] = FullFill;

    EXPECT_EQ(_TevoBindFunctionTable(node_->DeviceLocation, node_), 0u);
    EXPECT_EQ(g_log.fills, 2);
    EXPECT_NE(node_->FunctionTable.ConfigureForFlags, nullptr);
    EXPECT_NE(node_->FunctionTable.TestFifo, nullptr) << "the table is emptied once, before the first stub";
}

TEST_F(AdapterOpenTest, AFamilyWithoutDiagnosticsBindsAnEmptyTable) {
    _TevoFamilyFills[0] = nullptr;
    // Planted so that the table is not empty beforehand; a bind that merely skipped the missing
    // fill would leave this entry in place.
    node_->FunctionTable.TestLink = [](TEVO_ADAPTER_NODE*, TEVO_STOP_FLAG) -> HWA_STATUS { return 0; };
    EXPECT_EQ(_TevoBindFunctionTable(node_->DeviceLocation, node_), 0u);
    EXPECT_TRUE(TableIsEmpty(*node_));
    EXPECT_EQ(TevoInitializeAdapter(0x60000000, node_), 0u);
    EXPECT_TRUE(TableIsEmpty(*node_));
}

TEST_F(AdapterOpenTest, ModuleEightHasNoStubAndModuleNineBindsEmpty) {
    // Move the device from module 0 to module 8, then to module 9. The real gigabit family claims
    // the board, so module 0 keeps a family of the test's own that claims nothing.
    family_.reset();
    family_ = std::make_unique<FakeFamily>();
    {
        FakeFamily eight(8);
        eight.Claim(0x6E2B, 0xC93E);
        // 77 is neither expected index, so reading 8 shows that the lookup wrote the value.
        u32 index = 77;
        ASSERT_EQ(_HwaFindModuleForDevice(&node_->DeviceLocation, &index), TRUE);
        ASSERT_EQ(index, 8u);
        EXPECT_EQ(_TevoBindFunctionTable(node_->DeviceLocation, node_),
                  TEVO_STATUS_FUNCTION_TABLE_INIT_FAILURE);
        EXPECT_EQ(TevoInitializeAdapter(0x60000000, node_), 0u) << "an unbound adapter still opens";
        EXPECT_TRUE(TableIsEmpty(*node_));
        // Released inside the block, while the family that opened the adapter is still alive. When
        // the block ends, module 8 gives up the device and module 9 can claim it.
        EXPECT_EQ(TevoReleaseAdapter(node_), 0u);
    }
    {
        FakeFamily nine(9);
        nine.Claim(0x6E2B, 0xC93E);
        u32 index = 77;
        ASSERT_EQ(_HwaFindModuleForDevice(&node_->DeviceLocation, &index), TRUE);
        ASSERT_EQ(index, 9u);
        _TevoFamilyFills[9] = FullFill; // never called: module 9's stub has no fill
        EXPECT_EQ(_TevoBindFunctionTable(node_->DeviceLocation, node_), 0u);
        EXPECT_TRUE(TableIsEmpty(*node_));
        EXPECT_EQ(g_log.fills, 0);
    }
}

TEST_F(AdapterOpenTest, LibraryFailureIsPassedOnAndLeavesNoHandle) {
    _TevoFamilyFills[0] = FullFill;
    // The family's init now fails inside the library, before the point where a table would be
    // bound.
    family_->initStatus = HWA_RESOURCE_ALLOCATION_FAILED;
    EXPECT_EQ(TevoInitializeAdapter(0x60000000, node_), HWA_RESOURCE_ALLOCATION_FAILED);
    EXPECT_EQ(node_->AdapterHandle, nullptr);
    EXPECT_EQ(g_log.fills, 0) << "nothing is bound to an adapter that did not open";
    EXPECT_EQ(OpenAdapters(), 0u);
}

TEST_F(AdapterOpenTest, OpeningAnOpenNodeReleasesItFirst) {
    _TevoFamilyFills[0] = FullFill;
    family_->fillSlots = [](HWA_ADAPTER_STRUCTURE* adapter) {
        adapter->Functions.GetReceiveQueueCount = [](HWA_ADAPTER_HANDLE) -> u32 { return 2; };
    };
    ASSERT_EQ(TevoInitializeAdapter(0xE0000000u, node_), 0u);
    void* firstContext = node_->FamilyContext;
    ASSERT_NE(firstContext, nullptr);
    // Switched on only after the first opening, so the captured lines belong to the second one
    // alone.
    _HwaSetDebugMask(HWA_DEBUG_INIT);

    ASSERT_EQ(TevoInitializeAdapter(0xE0000000u, node_), 0u);
    const std::vector<std::string> lines = DebugBodies();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "TEVO Initializing adapter\n");
    EXPECT_EQ(lines[1], "Adapter needs to be released first\n");
    EXPECT_EQ(OpenAdapters(), 1u);
    EXPECT_EQ(family_->releaseCalls, 1);
    // Two contexts made and one release counted: the second opening went through the whole
    // sequence again instead of keeping the first context.
    EXPECT_EQ(g_log.contexts, 2);
    // The earlier opening's blocks were given back (the leak checker sees any that were not).
    EXPECT_NE(node_->HeaderStack, nullptr);
    EXPECT_EQ(node_->QueueReceiveCount, 2u);
}

TEST_F(AdapterOpenTest, ReleasingAClosedNodeAnswers1AndStillFreesItsBlocks) {
    node_->HeaderStack =
        static_cast<TEVO_HEADER_STACK*>(HwaAllocateMemory(sizeof(TEVO_HEADER_STACK), __FILE__, __LINE__));
    node_->FamilyContext = HwaAllocateMemory(16, __FILE__, __LINE__);
    TEVO_SCRIPT_LINE* line =
        static_cast<TEVO_SCRIPT_LINE*>(HwaAllocateMemory(sizeof(TEVO_SCRIPT_LINE), __FILE__, __LINE__));
    // A chain of two lines, so that freeing has to follow Next and not stop at the head.
    line->Next =
        static_cast<TEVO_SCRIPT_LINE*>(HwaAllocateMemory(sizeof(TEVO_SCRIPT_LINE), __FILE__, __LINE__));
    node_->ScriptLines = line;

    // The answer 1 reports that there was no open adapter; it does not mean that nothing was done,
    // as the cleared pointers show.
    EXPECT_EQ(TevoReleaseAdapter(node_), 1u);
    EXPECT_EQ(node_->HeaderStack, nullptr);
    EXPECT_EQ(node_->FamilyContext, nullptr);
    EXPECT_EQ(node_->ScriptLines, nullptr);
    EXPECT_EQ(TevoReleaseAdapter(nullptr), 1u);
    EXPECT_EQ(TevoInitializeAdapter(0x60000000, nullptr), 1u);
}

TEST_F(AdapterOpenTest, AFailingLibraryReleaseAnswers1) {
    ASSERT_EQ(TevoInitializeAdapter(0x60000000, node_), 0u);
    // A handle the table no longer holds is refused by the library.
    HWA_ADAPTER_HANDLE handle = node_->AdapterHandle;
    // Releases the adapter behind the node's back, so the node is left with a handle the library
    // no longer knows.
    ASSERT_EQ(HwaReleaseAdapter(handle), 0u);
    EXPECT_EQ(TevoReleaseAdapter(node_), 1u);
    // The handle is cleared even on failure, so freeing the list in TearDown does not try the
    // stale one again.
    EXPECT_EQ(node_->AdapterHandle, nullptr);
}

} // namespace
