// The dispatchers of the private operation table: virtual-function holders, PF-side and holder-based
// entries, and the external-PHY flash page write with its fallback to the installed driver's writer.
#include <string>
#include <vector>

#include "device_priv_i.h"
#include "family_fixture.h"
#include "hwaprim.h"

namespace {

using familytest::FamilyAdapterTest;
using H = HWA_ADAPTER_HANDLE;
using V = HWA_VIRTUAL_ADAPTER;

// What the family's private entries saw, in order.
std::vector<std::string> g_calls;
// The fake entries are lambdas without captures, so they can only report what they were given
// through variables at namespace scope; SetUp empties these for each test.
H g_lastHandle = nullptr;
V* g_lastHolder = nullptr;

// A family holder with a field of its own after the two the library reads.
struct FamilyHolder {
    // Must stay the first member: the tests hand out &own->common as the holder, cast it back to
    // FamilyHolder and free the whole allocation through that same address.
    V common;
    u32 extra;
};

// Opens an adapter for each test and exposes its private table, so a test installs a fake by
// storing into an entry and then calls the matching dispatcher.
class PrivateOpsTest : public FamilyAdapterTest {
  protected:
    // The order matters: the table pointer is read from adapter_, so the adapter has to be open
    // first.
    void SetUp() override {
        FamilyAdapterTest::SetUp();
        Open();
        table_ = adapter_->PrivateFunctions;
        g_calls.clear();
        g_lastHandle = nullptr;
        g_lastHolder = nullptr;
    }
    // Borrowed from the open adapter and not freed here; a store through it changes what the
    // dispatchers find.
    HWA_PRIVATE_FUNCTIONS* table_ = nullptr;
};

TEST_F(PrivateOpsTest, TheMailboxTestSequenceReachesThePfsEntries) {
    // The holder already exists when the entry runs: the fake writes into *holder without
    // allocating it. Flags are logged by their top byte, so 0xFF000000 >> 24 shows up as 255.
    table_->InitializeVirtualAdapter = [](H handle, u32 vf, V** holder, u32 flags) -> HWA_STATUS {
        g_calls.push_back("init vf " + std::to_string(vf) + " flags " + std::to_string(flags >> 24));
        g_lastHandle = handle;
        (*holder)->FamilyRecord = HwaAllocateMemory(8, __FILE__, __LINE__);
        return 0;
    };
    table_->SendMessageToPf = [](V* holder, void*, u16 length) -> HWA_STATUS {
        g_lastHolder = holder;
        g_calls.push_back("vf->pf " + std::to_string(length));
        return 0;
    };
    table_->ReceiveMessageFromVf = [](H, void*, u32* length) -> HWA_STATUS {
        *length = 12;
        g_calls.push_back("pf<-vf");
        return 0;
    };
    table_->SendMessageToVf = [](H, u32 vf, void*, u16) -> HWA_STATUS {
        g_calls.push_back("pf->vf " + std::to_string(vf));
        return 0;
    };
    table_->ReceiveMessageFromPf = [](V*, void*, u32*) -> HWA_STATUS {
        g_calls.push_back("vf<-pf");
        return 0;
    };
    // The family's release entry frees both allocations, the record first because its address is
    // stored in the holder.
    table_->ReleaseVirtualAdapter = [](V* holder) -> HWA_STATUS {
        g_calls.push_back("release");
        HwaFreeMemory(holder->FamilyRecord, __FILE__, __LINE__);
        HwaFreeMemory(holder, __FILE__, __LINE__);
        return 0;
    };

    V* vf = nullptr;
    u8 message[64] = {};
    u32 length = 0;
    ASSERT_EQ(_HwaPrivInitializeVirtualAdapter(handle_, 0, &vf, 0xFF000000u), 0u);
    ASSERT_NE(vf, nullptr);
    // The fake init entry never sets Parent, so this value was filled in by the dispatcher.
    EXPECT_EQ(vf->Parent, handle_);
    EXPECT_EQ(g_lastHandle, handle_);
    EXPECT_EQ(_HwaPrivSendMessageToPf(vf, message, 12), 0u);
    EXPECT_EQ(g_lastHolder, vf);
    EXPECT_EQ(_HwaPrivReceiveMessageFromVf(handle_, message, &length), 0u);
    // The 12 was written by the fake entry through the pointer passed on by the dispatcher; length
    // started at 0.
    EXPECT_EQ(length, 12u);
    EXPECT_EQ(_HwaPrivSendMessageToVf(handle_, 0, message, 12), 0u);
    EXPECT_EQ(_HwaPrivReceiveMessageFromPf(vf, message, &length), 0u);
    EXPECT_EQ(_HwaPrivReleaseVirtualAdapter(vf), 0u);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"init vf 0 flags 255", "vf->pf 12", "pf<-vf", "pf->vf 0",
                                                 "vf<-pf", "release"}));
}

TEST_F(PrivateOpsTest, AHolderIsHandedOutOnlyWhenItNamesAVirtualFunction) {
    // A non-null marker, so that the later check for nullptr proves the dispatcher overwrote the
    // output on failure rather than leaving it alone. It is set again before each failing case.
    V* vf = reinterpret_cast<V*>(0x1);
    // A PF that is not open: no holder is left behind (the leak checker would see one).
    table_->InitializeVirtualAdapter = [](H, u32, V**, u32) -> HWA_STATUS {
        g_calls.push_back("init");
        return 0;
    };
    EXPECT_EQ(_HwaPrivInitializeVirtualAdapter(Foreign(), 0, &vf, 0), HWA_ADAPTER_HANDLE_INVALID);
    EXPECT_EQ(vf, nullptr);
    EXPECT_TRUE(g_calls.empty());
    EXPECT_EQ(_HwaPrivInitializeVirtualAdapter(handle_, 0, nullptr, 0), 1u);

    // The family fails: its failure comes back and the holder goes.
    table_->InitializeVirtualAdapter = [](H, u32, V**, u32) -> HWA_STATUS { return HWA_RESOURCE_BUSY; };
    vf = reinterpret_cast<V*>(0x1);
    EXPECT_EQ(_HwaPrivInitializeVirtualAdapter(handle_, 1, &vf, 0), HWA_RESOURCE_BUSY);
    EXPECT_EQ(vf, nullptr);

    // No entry.
    table_->InitializeVirtualAdapter = nullptr;
    vf = reinterpret_cast<V*>(0x1);
    EXPECT_EQ(_HwaPrivInitializeVirtualAdapter(handle_, 1, &vf, 0), HWA_NOT_IMPLEMENTED);
    EXPECT_EQ(vf, nullptr);

    // The family puts a holder of its own in place: the library's is freed, the family's kept.
    table_->InitializeVirtualAdapter = [](H handle, u32, V** holder, u32) -> HWA_STATUS {
        auto* own = static_cast<FamilyHolder*>(HwaAllocateMemory(sizeof(FamilyHolder), __FILE__, __LINE__));
        // A replacement holder starts without a parent, so the family fills it in itself; the
        // check after the refused release reads it back.
        own->common.Parent = handle;
        *holder = &own->common;
        return 0;
    };
    ASSERT_EQ(_HwaPrivInitializeVirtualAdapter(handle_, 2, &vf, 0), 0u);
    ASSERT_NE(vf, nullptr);
    // Nobody wrote this field, so the 0 comes from the allocation being zeroed.
    EXPECT_EQ(reinterpret_cast<FamilyHolder*>(vf)->extra, 0u);
    // Without a release entry nothing is freed, and the holder stays usable.
    EXPECT_EQ(_HwaPrivReleaseVirtualAdapter(vf), HWA_NOT_IMPLEMENTED);
    EXPECT_EQ(vf->Parent, handle_);
    // With no release entry the holder still belongs to the test, which has to free it here.
    HwaFreeMemory(vf, __FILE__, __LINE__);
}

TEST_F(PrivateOpsTest, HolderBasedEntriesGoThroughTheParentWhileItIsOpen) {
    // Returns an arbitrary nonzero status to show that the dispatcher passes the entry's answer
    // back unchanged.
    table_->VfEnableQueue = [](V* holder, u32 queue, u32 direction) -> HWA_STATUS {
        g_lastHolder = holder;
        g_calls.push_back("enable " + std::to_string(queue) + "/" + std::to_string(direction));
        return 0x086A7E57u;
    };
    table_->GetValue = [](u32* value) -> HWA_STATUS {
        *value = 52;
        return 0;
    };
    // Lives on the stack, which works because nothing in this test releases it; only its parent
    // matters for finding the table.
    V holder{nullptr, handle_};
    EXPECT_EQ(_HwaPrivVfEnableQueue(&holder, 3, 1), 0x086A7E57u);
    EXPECT_EQ(g_lastHolder, &holder);
    EXPECT_EQ(_HwaPrivVfEnableQueue(nullptr, 3, 1), HWA_ADAPTER_HANDLE_INVALID);
    // A holder whose parent is not open never reaches a table.
    V stale{nullptr, Foreign()};
    EXPECT_EQ(_HwaPrivVfEnableQueue(&stale, 3, 1), HWA_ADAPTER_HANDLE_INVALID);
    // One entry for three calls: the null holder and the stale one were refused before the fake
    // ran.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"enable 3/1"}));
    // Empty entries and missing buffers.
    EXPECT_EQ(_HwaPrivVfFreeReceiveResourcesPerQueue(&holder, 0), HWA_NOT_IMPLEMENTED);
    EXPECT_EQ(_HwaPrivSlot7(&holder), HWA_NOT_IMPLEMENTED);
    // The answer is 1 and not HWA_NOT_IMPLEMENTED, although this test installs no message entry:
    // the missing buffer is reported first.
    EXPECT_EQ(_HwaPrivSendMessageToPf(&holder, nullptr, 4), 1u);
    EXPECT_EQ(_HwaPrivReceiveMessageFromPf(&holder, nullptr, nullptr), 1u);
    EXPECT_EQ(_HwaPrivReceiveMessageFromVf(handle_, nullptr, nullptr), 1u);
    EXPECT_EQ(_HwaPrivEnableQueue(Foreign(), 0, 0), HWA_ADAPTER_HANDLE_INVALID);
    EXPECT_EQ(_HwaPrivDisableQueue(handle_, 0, 0), HWA_NOT_IMPLEMENTED);
    // Entry 26 hears only its output.
    u32 value = 0;
    EXPECT_EQ(_HwaPrivGetValue(handle_, &value), 0u);
    EXPECT_EQ(value, 52u);
    EXPECT_EQ(_HwaPrivGetValue(handle_, nullptr), 1u);
}

// ---- the external-PHY flash page write ----

// Which page writer wrote, and what it was given.
std::vector<std::string> g_pages;

// Each entry here can be called under two dispatcher names. The fakes log the slot number, and
// where there is a numeric argument its value tells the two calls apart.
TEST_F(PrivateOpsTest, EntriesWithoutANameAnswerUnderTheirNameAndTheirNumber) {
    table_->Slot6 = [](V*, void*, u32 b, void*, s32, s32) -> HWA_STATUS {
        g_calls.push_back("6/" + std::to_string(b));
        return 0;
    };
    table_->Slot7 = [](V*) -> HWA_STATUS {
        g_calls.push_back("7");
        return 0;
    };
    table_->Slot14 = [](V*, void*, u32 b, void*, s32, void*) -> HWA_STATUS {
        g_calls.push_back("14/" + std::to_string(b));
        return 0;
    };
    table_->Slot15 = [](V*) -> HWA_STATUS {
        g_calls.push_back("15");
        return 0;
    };
    table_->PreserveFeatureConfiguration = [](H, u16*, u32 words) -> HWA_STATUS {
        g_calls.push_back("27/" + std::to_string(words));
        return 0;
    };
    V holder{nullptr, handle_};
    u16 image[4] = {};
    EXPECT_EQ(_HwaPrivReservedA(&holder, nullptr, 1, nullptr, 0, 0), 0u);
    EXPECT_EQ(_HwaPrivSlot6(&holder, nullptr, 2, nullptr, 0, 0), 0u);
    EXPECT_EQ(_HwaPrivReservedB(&holder), 0u);
    EXPECT_EQ(_HwaPrivSlot7(&holder), 0u);
    EXPECT_EQ(_HwaPrivReservedC(&holder, nullptr, 3, nullptr, 0, nullptr), 0u);
    EXPECT_EQ(_HwaPrivSlot14(&holder, nullptr, 4, nullptr, 0, nullptr), 0u);
    EXPECT_EQ(_HwaPrivReservedD(&holder), 0u);
    EXPECT_EQ(_HwaPrivSlot15(&holder), 0u);
    EXPECT_EQ(_HwaPrivPreserveFeatureConfiguration(handle_, image, 4), 0u);
    // The 5 is only logged, as the fake never reads the four-word image; it separates this call
    // from the one before.
    EXPECT_EQ(_HwaPrivSlot27(handle_, image, 5), 0u);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"6/1", "6/2", "7", "7", "14/3", "14/4", "15", "15", "27/4", "27/5"}));
    EXPECT_EQ(_HwaPrivReservedA(nullptr, nullptr, 1, nullptr, 0, 0), HWA_ADAPTER_HANDLE_INVALID);
    EXPECT_EQ(_HwaPrivSlot27(Foreign(), image, 4), HWA_ADAPTER_HANDLE_INVALID);
}

TEST_F(PrivateOpsTest, APageGoesToTheFamilysWriterOrTheRegisteredOne) {
    // SetUp does not reset this list, so the test clears it itself.
    g_pages.clear();
    u8 image[300] = {};
    // Neither: nothing writes the page.
    EXPECT_EQ(_HwaPrivWriteAquantiaPhyFlashPage(handle_, image, 300, 256), HWA_NOT_IMPLEMENTED);

    // The writer registered with the external-PHY driver the family installed.
    adapter_->PhyFlashPageWriter = [](H, u8*, u32 length, u32 offset) -> HWA_STATUS {
        g_pages.push_back("driver " + std::to_string(length) + "@" + std::to_string(offset));
        return 0;
    };
    EXPECT_EQ(_HwaPrivWriteAquantiaPhyFlashPage(handle_, image, 300, 256), 0u);
    // A family writer that answers "Not Implemented" falls back too; any other answer is the family's.
    table_->WriteAquantiaPhyFlashPage = [](H, u8*, u32, u32) -> HWA_STATUS {
        g_pages.push_back("family");
        return HWA_NOT_IMPLEMENTED;
    };
    // Both writers run: the family's declines, then the registered one gets the same page, now at
    // offset 0, and its 0 is the result.
    EXPECT_EQ(_HwaPrivWriteAquantiaPhyFlashPage(handle_, image, 300, 0), 0u);
    table_->WriteAquantiaPhyFlashPage = [](H, u8*, u32, u32) -> HWA_STATUS {
        g_pages.push_back("family");
        return HWA_RESOURCE_BUSY;
    };
    // The registered writer is still in place but is not tried, so the last logged call is
    // "family" with no "driver" after it.
    EXPECT_EQ(_HwaPrivWriteAquantiaPhyFlashPage(handle_, image, 300, 0), HWA_RESOURCE_BUSY);
    EXPECT_EQ(g_pages, (std::vector<std::string>{"driver 300@256", "family", "driver 300@0", "family"}));

    g_pages.clear();
    EXPECT_EQ(_HwaPrivWriteAquantiaPhyFlashPage(handle_, nullptr, 300, 0), 1u);
    EXPECT_EQ(_HwaPrivWriteAquantiaPhyFlashPage(Foreign(), image, 300, 0), HWA_ADAPTER_HANDLE_INVALID);
    // Both writers are still installed and both log, so an empty list shows that neither was
    // reached.
    EXPECT_TRUE(g_pages.empty());
}

} // namespace
