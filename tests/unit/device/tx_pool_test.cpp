// The transmit-buffer pool that all transmit queues of an adapter draw from: allocation out of the
// simulated machine's DMA pool (with its fault injection), taking, holding and releasing buffers per
// queue, and the transmit-resource count built on it.
#include <vector>

#include "device_api.h"
#include "device_api2.h"
#include "devicegen_i.h"
#include "family_fixture.h"
#include "hwaprim.h"

namespace {

using familytest::FamilyAdapterTest;
using H = HWA_ADAPTER_HANDLE;
constexpr u32 kNone = HWA_TX_BUFFER_NONE;

class TxPoolTest : public FamilyAdapterTest {
  protected:
    void SetUp() override {
        FamilyAdapterTest::SetUp();
        Open();
        pool_ = HwaGetTransmitBufferPool(handle_);
    }
    void TearDown() override {
        if (adapter_ != nullptr) {
            (void)_HwaFreeTransmitBuffers(adapter_);
        }
        FamilyAdapterTest::TearDown();
    }
    // The DMA blocks of the machine that are still live.
    static std::size_t LiveDmaBlocks() { return Machine().dma().leakCount(); }
    // The next 'n' allocations succeed, later ones fail.
    static void DmaFailsAfter(std::int64_t n) {
        Machine().dma().config().failAfter = static_cast<std::int64_t>(Machine().dma().allocationCount()) + n;
    }

    HWA_TX_BUFFER_POOL* pool_ = nullptr;
};

TEST_F(TxPoolTest, AllocatedBuffersAreZeroedDmaMemoryAndFreeingGivesEverythingBack) {
    const std::size_t before = LiveDmaBlocks();
    ASSERT_EQ(_HwaAllocateTransmitBuffers(adapter_, 4, 256, 64), 0u);
    EXPECT_EQ(pool_->Count, 4u);
    EXPECT_EQ(pool_->BufferSize, 256u);
    EXPECT_EQ(LiveDmaBlocks(), before + 4);
    for (u32 i = 0; i < 4; i++) {
        const HWA_TX_BUFFER* entry = HwaGetTransmitBufferEntry(handle_, i);
        ASSERT_NE(entry, nullptr);
        ASSERT_NE(entry->VirtualAddress, nullptr);
        // New DMA blocks are poisoned by the machine; the pool hands them out cleared.
        EXPECT_EQ(Machine().physRead(entry->PhysicalAddress + 248, 8), 0u);
        EXPECT_EQ(entry->UseCount, 0);
        EXPECT_EQ(entry->Owner, 0);
    }
    EXPECT_EQ(HwaGetTransmitBufferEntry(handle_, 4), nullptr);
    EXPECT_EQ(_HwaGetFreeTransmitBufferCount(adapter_), 4u);

    pool_->Auxiliary = HwaAllocateMemory(32, __FILE__, __LINE__);
    EXPECT_EQ(_HwaFreeTransmitBuffers(adapter_), 0u);
    EXPECT_EQ(pool_->Entries, nullptr);
    EXPECT_EQ(pool_->Auxiliary, nullptr);
    EXPECT_EQ(pool_->Count, 0u);
    EXPECT_EQ(LiveDmaBlocks(), before);
    EXPECT_EQ(_HwaResetTransmitBuffers(adapter_), HWA_ADAPTER_START_REQUIRED);
    EXPECT_EQ(_HwaFreeTransmitBuffers(nullptr), 1u);
}

TEST_F(TxPoolTest, TakingHoldingAndReleasingFollowTheOwningQueue) {
    ASSERT_EQ(_HwaAllocateTransmitBuffers(adapter_, 4, 128, 0), 0u);
    // Four takes in turn, then none is free.
    std::vector<u32> taken;
    for (int i = 0; i < 5; i++) {
        taken.push_back(_HwaGetNextAvailableTransmitBuffer(adapter_, 0));
    }
    EXPECT_EQ(taken, (std::vector<u32>{0, 1, 2, 3, kNone}));
    EXPECT_EQ(_HwaGetFreeTransmitBufferCount(adapter_), 0u);

    // The search starts at the next index and the next index moves one past where it started.
    ASSERT_EQ(_HwaResetTransmitBuffers(adapter_), 0u);
    pool_->Entries[0] = HWA_TX_BUFFER{pool_->Entries[0].PhysicalAddress, pool_->Entries[0].VirtualAddress, 1, 1};
    pool_->Entries[1] = HWA_TX_BUFFER{pool_->Entries[1].PhysicalAddress, pool_->Entries[1].VirtualAddress, 1, 1};
    EXPECT_EQ(_HwaGetNextAvailableTransmitBuffer(adapter_, 0), 2u);
    EXPECT_EQ(pool_->NextIndex, 1u);
    EXPECT_EQ(pool_->Entries[2].Owner, 1);

    // Another queue's buffer, an index beyond the pool and a free buffer are refused unchanged.
    u32 index = 2;
    EXPECT_EQ(_HwaReleaseTransmitBuffer(adapter_, &index, 1), 1u);
    EXPECT_EQ(_HwaHoldTransmitBuffer(adapter_, 2, 1), 1u);
    EXPECT_EQ(_HwaHoldTransmitBuffer(adapter_, 4, 0), 1u);
    EXPECT_EQ(index, 2u);
    EXPECT_EQ(pool_->Entries[2].Owner, 1);
    EXPECT_EQ(pool_->Entries[2].UseCount, 1);

    // Held once more, the buffer is free only at the second release.
    EXPECT_EQ(_HwaHoldTransmitBuffer(adapter_, 2, 0), 0u);
    EXPECT_EQ(_HwaReleaseTransmitBuffer(adapter_, &index, 0), 0u);
    EXPECT_EQ(index, kNone);
    EXPECT_EQ(pool_->Entries[2].Owner, 1);
    index = 2;
    EXPECT_EQ(_HwaReleaseTransmitBuffer(adapter_, &index, 0), 0u);
    EXPECT_EQ(index, kNone);
    EXPECT_EQ(pool_->Entries[2].Owner, 0);
    EXPECT_EQ(pool_->Entries[2].UseCount, 0);
    index = 2;
    EXPECT_EQ(_HwaReleaseTransmitBuffer(adapter_, &index, 0), 1u);
    EXPECT_EQ(_HwaReleaseTransmitBuffer(adapter_, nullptr, 0), 1u);
}

TEST_F(TxPoolTest, APartlyFailedAllocationKeepsEightOrMoreBuffersAndNothingBelow) {
    const std::size_t before = LiveDmaBlocks();
    // The tenth buffer fails: nine are kept.
    DmaFailsAfter(9);
    EXPECT_EQ(_HwaAllocateTransmitBuffers(adapter_, 16, 512, 0), HWA_ALLOCATED_LESS_THAN_REQUESTED);
    EXPECT_EQ(pool_->Count, 9u);
    EXPECT_EQ(LiveDmaBlocks(), before + 9);
    EXPECT_EQ(_HwaGetNextAvailableTransmitBuffer(adapter_, 3), 0u);

    // The third fails: nothing stays, not even the earlier pool.
    DmaFailsAfter(2);
    EXPECT_EQ(_HwaAllocateTransmitBuffers(adapter_, 16, 512, 0), HWA_RESOURCE_ALLOCATION_FAILED);
    EXPECT_EQ(pool_->Count, 0u);
    EXPECT_EQ(pool_->Entries, nullptr);
    EXPECT_EQ(LiveDmaBlocks(), before);
    Machine().dma().config().failAfter = -1;
}

TEST_F(TxPoolTest, AllocatingAgainWithALargerCountGivesTheOldBuffersBackAndHoldsEveryNewOne) {
    const std::size_t before = LiveDmaBlocks();
    ASSERT_EQ(_HwaAllocateTransmitBuffers(adapter_, 4, 256, 0), 0u);
    pool_->Auxiliary = HwaAllocateMemory(32, __FILE__, __LINE__);
    void* auxiliary = pool_->Auxiliary;
    ASSERT_EQ(_HwaAllocateTransmitBuffers(adapter_, 12, 256, 0), 0u);
    EXPECT_EQ(pool_->Count, 12u);
    EXPECT_EQ(LiveDmaBlocks(), before + 12);
    for (u32 i = 0; i < 12; i++) {
        EXPECT_EQ(_HwaGetNextAvailableTransmitBuffer(adapter_, 1), i);
    }
    // The family's auxiliary array is not the pool's to drop on a re-allocation.
    EXPECT_EQ(pool_->Auxiliary, auxiliary);
    EXPECT_EQ(_HwaAllocateTransmitBuffers(adapter_, 0, 256, 0), 1u);
    EXPECT_EQ(_HwaAllocateTransmitBuffers(nullptr, 4, 256, 0), 1u);
}

u32 g_freeDescriptors = 0;

TEST_F(TxPoolTest, TheTransmitResourceCountIsTheSmallerOfDescriptorsAndBuffers) {
    ops_->GetTransmitDescriptorCountOnQueue = [](H, u32 queue, u32* count) -> HWA_STATUS {
        if (queue == 7) {
            return HWA_TIMEOUT_ERROR;
        }
        *count = g_freeDescriptors;
        return 0;
    };
    ops_->GetTransmitResourceCountOnQueue = _HwaGenericGetTransmitResourceCountOnQueue;
    ops_->GetTransmitQueueCount = [](H) -> u32 { return 8; };
    ASSERT_EQ(_HwaAllocateTransmitBuffers(adapter_, 4, 64, 0), 0u);
    (void)_HwaGetNextAvailableTransmitBuffer(adapter_, 0);
    u32 count = 0;
    g_freeDescriptors = 10;
    EXPECT_EQ(HwaGetTransmitResourceCountOnQueue(handle_, 0, &count), 0u);
    EXPECT_EQ(count, 3u);
    g_freeDescriptors = 2;
    EXPECT_EQ(HwaGetTransmitResourceCountOnQueue(handle_, 0, &count), 0u);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(HwaGetTransmitResourceCountOnQueue(handle_, 7, &count), HWA_TIMEOUT_ERROR);
}

} // namespace
