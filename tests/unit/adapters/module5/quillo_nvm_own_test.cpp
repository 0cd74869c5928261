// Flash ownership (the Tools admin queue with the firmware's NVM resource) and what it enables at open:
// the flash-size search through the firmware on a second-generation controller.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "device_api.h"
#include "hwastatus.h"
#include "module5/quillo_flash.h"
#include "module5/quillo_i.h"
#include "module5/quillo_nvm_own.h"
#include "quillo_access_fixture.h"

namespace {

using namespace quillotest;
using hwasim::quillo::NvmHolder;

constexpr u16 kRequestResource = 0x0008;
constexpr u16 kReleaseResource = 0x0009;
constexpr u16 kReadNvm = 0x0701;

class QuilloFlashOwnership : public QuilloGlueTest {
  protected:
    static size_t Sent() { return Commands().size(); }
};

// Read and write ownership: one resource request on the Tools queue with the access asked for, the queue
// held meanwhile; the release gives both back. Inside a caller's Tools bracket the queue stays with the
// caller.
TEST_F(QuilloFlashOwnership, TakesAndGivesBackQueueAndResource) {
    ASSERT_NO_FATAL_FAILURE(StartGlueWithQueue());
    for (const auto& [write, level] : {std::pair<BOOLEAN, u16>{FALSE, 1}, {TRUE, 2}}) {
        SCOPED_TRACE(level);
        Model().clearCommands();
        ASSERT_EQ(_HwaQuilloAcquireFlashOwnership(handle(), write), HWA_SUCCESS);
        const std::vector<CommandRecord> requests = CommandsOf(kRequestResource);
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].set, AqSet::Tools);
        EXPECT_EQ(Get16(requests[0], 16), 1) << "the NVM resource";
        EXPECT_EQ(Get16(requests[0], 18), level);
        EXPECT_EQ(Model().nvmHolder(), NvmHolder::ToolsQueue);
        EXPECT_EQ(access().ToolsAqReferences, 1);

        EXPECT_EQ(_HwaQuilloReleaseFlashOwnership(handle()), HWA_SUCCESS);
        EXPECT_EQ(CommandsOf(kReleaseResource).size(), 1u);
        EXPECT_EQ(Model().nvmHolder(), NvmHolder::Free);
        EXPECT_EQ(access().ToolsAqReferences, 0);
        EXPECT_TRUE(ToolsParked());
    }

    ASSERT_EQ(_HwaQuilloAcquireToolsAq(handle(), TRUE), HWA_SUCCESS);
    ASSERT_EQ(_HwaQuilloAcquireFlashOwnership(handle(), FALSE), HWA_SUCCESS);
    EXPECT_EQ(access().ToolsAqReferences, 2);
    EXPECT_EQ(_HwaQuilloReleaseFlashOwnership(handle()), HWA_SUCCESS);
    EXPECT_EQ(access().ToolsAqReferences, 1);
    EXPECT_FALSE(ToolsParked()) << "the caller's reference keeps the queue";
    EXPECT_EQ(_HwaQuilloReleaseToolsAq(handle()), HWA_SUCCESS);
}

// The failures: the NVM resource held by another agent gives 0xC86A0A02, another agent's Tools queue
// 0xC86A2014; a debug firmware forgives the first but not the second. Whatever fails gives back the Tools
// queue it took, and a caller's reference is left as it was.
TEST_F(QuilloFlashOwnership, FailuresLeaveNothingHeld) {
    constexpr const char* kHeld = "nvm_resource = \"other-agent\"\nnvm_held_ms = 3600000";
    struct Case {
        const char* name;
        const char* keys;
        bool foreignQueue;
        bool debugFirmware;
        bool callerHoldsQueue;
        HWA_STATUS result;
    };
    const Case cases[] = {
        {"resource held", kHeld, false, false, false, HWA_ADMIN_QUEUE_COMMAND_FAILED},
        {"resource held, caller's queue", kHeld, false, false, true, HWA_ADMIN_QUEUE_COMMAND_FAILED},
        {"resource held, debug firmware", kHeld, false, true, false, HWA_SUCCESS},
        {"foreign Tools queue", "", true, false, false, HWA_RESOURCE_UNAVAILABLE},
        {"foreign Tools queue, debug firmware", "", true, true, false, HWA_RESOURCE_UNAVAILABLE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(StartGlueWithQueue(c.keys));
        access().DebugFirmware = c.debugFirmware ? 1 : 0;
        if (c.callerHoldsQueue) {
            ASSERT_EQ(_HwaQuilloAcquireToolsAq(handle(), TRUE), HWA_SUCCESS);
        }
        if (c.foreignQueue) {
            Model().takeToolsQueue();
            Model().clearCommands();
        }
        const u32 theirs = Model().peek(0x80240);
        const s32 before = access().ToolsAqReferences;
        EXPECT_EQ(_HwaQuilloAcquireFlashOwnership(handle(), TRUE), c.result);
        EXPECT_NE(Model().nvmHolder(), NvmHolder::ToolsQueue);
        if (c.result == HWA_SUCCESS) {
            EXPECT_EQ(access().ToolsAqReferences, before + 1);
            EXPECT_EQ(_HwaQuilloReleaseFlashOwnership(handle()), HWA_SUCCESS);
        }
        EXPECT_EQ(access().ToolsAqReferences, before);
        if (c.result == HWA_RESOURCE_UNAVAILABLE) {
            EXPECT_TRUE(CommandsOf(kRequestResource).empty()) << "nothing goes to another agent's ring";
            EXPECT_EQ(Model().peek(0x80240), theirs) << "the other agent's queue is untouched";
            EXPECT_EQ(ToolsBase(), QuilloModel::kForeignRing);
        } else if (!c.callerHoldsQueue) {
            EXPECT_TRUE(ToolsParked()) << "the queue taken is given back";
        } else {
            EXPECT_FALSE(ToolsParked());
        }
        StopGlue();
    }
}

// With a blank NVM the host owns the flash: both operations answer 0 at once and send nothing.
TEST_F(QuilloFlashOwnership, BlankNvmNeedsNothing) {
    ASSERT_NO_FATAL_FAILURE(StartGlueWithQueue("blank_flash = true"));
    ASSERT_EQ(glueHw()->nvm.blank_nvm_mode, 1);
    EXPECT_EQ(_HwaQuilloAcquireFlashOwnership(handle(), TRUE), HWA_SUCCESS);
    EXPECT_EQ(_HwaQuilloReleaseFlashOwnership(handle()), HWA_SUCCESS);
    EXPECT_EQ(Sent(), 0u);
    EXPECT_EQ(access().ToolsAqReferences, 0);
    EXPECT_TRUE(ToolsParked());

    EXPECT_EQ(_HwaQuilloAcquireFlashOwnership(nullptr, TRUE), HWA_ADAPTER_HANDLE_INVALID);
    EXPECT_EQ(_HwaQuilloReleaseFlashOwnership(nullptr), HWA_ADAPTER_HANDLE_INVALID);
}

// The open of a second-generation controller with the tool's flags, through the device layer.
class QuilloOwnedFlashOpen : public testing::Test {
  protected:
    void TearDown() override {
        if (handle_ != nullptr) {
            (void)HwaReleaseAdapter(handle_);
        }
        session_.End();
    }
    HWA_STATUS Open(const std::string& keys) {
        kestrup_test::BoardFunction port = kestrup_test::QuilloPort("quillo", keys, kBdf.toString());
        port.deviceId = QUILLO_DEV_ID_G2_QSFP;
        EXPECT_TRUE(session_.Install(kestrup_test::QuilloBoardOf(std::move(port)))) << session_.error();
        (void)kestrup_test::LibrarySession::Messages();
        HWA_DEVICE_LOCATION location{};
        location.Location = HWA_MAKE_LOCATION(0, kBdf.bus, kBdf.device, kBdf.function);
        return HwaInitializeAdapter(location, nullptr, &handle_, HWA_INIT_FLAGS_UPDATE_TOOL);
    }
    HWA_ADAPTER_STRUCTURE* Adapter() const { return _HwaAdapterOf(handle_); }
    static bool Said(const std::vector<std::string>& lines, const std::string& text) {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& l) { return l.find(text) != std::string::npos; });
    }

    HWA_ADAPTER_HANDLE handle_ = nullptr;
    kestrup_test::LibrarySession session_{HWA_DEBUG_FLASH | HWA_DEBUG_INIT};
};

// The size search at open: one-byte firmware reads in halving steps, then the found end checked (its last
// byte reads, the next does not), each under its own read ownership; the found size is announced and the
// window mapped again at that size.
TEST_F(QuilloOwnedFlashOpen, SearchesTheFlashSizeAndRemaps) {
    struct Case {
        const char* keys;
        u32 size;
        std::vector<u32> probes;
    };
    const Case cases[] = {
        {"register_bar_bytes = \"16M\"",
         0x800000,
         {0x400000, 0x600000, 0x700000, 0x780000, 0x7C0000, 0x7E0000, 0x7F0000, 0x7F8000, 0x7FC000, 0x7FE000,
          0x7FF000, 0x7FFFFF, 0x800000}},
        {"flash_bytes = \"2M\"",
         0x200000,
         {0x400000, 0x200000, 0x100000, 0x180000, 0x1C0000, 0x1E0000, 0x1F0000, 0x1F8000, 0x1FC000, 0x1FE000,
          0x1FF000, 0x1FFFFF, 0x200000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        ASSERT_EQ(Open(c.keys), HWA_SUCCESS);
        EXPECT_EQ(Adapter()->MacType, (u64)HWA_QUILLO_MAC_G2);
        EXPECT_EQ(Adapter()->Functions.AcquireFlashOwnership, _HwaQuilloAcquireFlashOwnership);
        EXPECT_EQ(Adapter()->Functions.ReleaseFlashOwnership, _HwaQuilloReleaseFlashOwnership);

        // The one-byte reads are the search's; each runs inside its own read ownership.
        const std::vector<CommandRecord>& all = TheModel().commands();
        std::vector<u32> probes;
        for (size_t i = 0; i < all.size(); i++) {
            const CommandRecord& read = all[i];
            if (read.opcode != kReadNvm || Get16(read, 18) != 1) {
                continue;
            }
            EXPECT_EQ(read.set, AqSet::Tools);
            EXPECT_EQ(read.descriptor[17], 0) << "module pointer 0: flat byte offsets";
            probes.push_back(Get32(read, 20));
            ASSERT_TRUE(i > 0 && i + 1 < all.size());
            EXPECT_EQ(all[i - 1].opcode, kRequestResource);
            EXPECT_EQ(Get16(all[i - 1], 18), 1) << "read access";
            EXPECT_EQ(all[i + 1].opcode, kReleaseResource);
        }
        EXPECT_EQ(probes, c.probes);
        EXPECT_EQ(TheModel().nvmHolder(), NvmHolder::Free);
        EXPECT_FALSE(Adapter()->FlashInfo.ReadOwnershipHeld);

        const HWA_FLASH_INFO& flash = Adapter()->FlashInfo;
        EXPECT_EQ(flash.FlashSize, c.size);
        ASSERT_NE(flash.MappedWindow, nullptr);
        EXPECT_EQ(HwaReadMemory8(static_cast<u8*>(flash.MappedWindow) + c.size - 1),
                  TheModel().flash()[c.size - 1]);
        u32 size = 0;
        EXPECT_EQ(HwaGetFlashSize(handle_, &size), HWA_SUCCESS);
        EXPECT_EQ(size, c.size);
        const std::vector<std::string> said = kestrup_test::LibrarySession::Messages();
        char expected[64];
        snprintf(expected, sizeof(expected), "Flash size updated to: 0x%X.", c.size);
        EXPECT_TRUE(Said(said, expected));
        EXPECT_TRUE(Said(said, "_HwaQuilloInitializeAdapter: Flash was re-mapped."));

        EXPECT_EQ(HwaReleaseAdapter(handle_), HWA_SUCCESS);
        handle_ = nullptr;
        session_.End();
    }
}

} // namespace
