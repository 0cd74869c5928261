// The 40-gigabit module engine against the simulated controller: module reads, FPA erases and writes in
// 4 KB chunks over the Tools admin queue under flash ownership, the firmware's busy answers and the NVM
// grant running out, the partial update, the restart after a new EMP image, and the whole flash read
// through the window. The module map is a small table of this test installed in the operation table, so
// the engine is seen on its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "device_api.h"
#include "device_i.h"
#include "hwadebug.h"
#include "hwastatus.h"
#include "module5/quillo_flash_module.h"
#include "module5/quillo_i.h"
#include "module5/shared/quillo_aq_nvm.h"
#include "module5/shared/quillo_devids.h"
#include "module5/shared/quillo_regs.h"
#include "hwaprim.h"
#include "quillo/quillo.h"
#include "quillo_board.h"
#include "quillo_open_fixture.h"

// Named, so that its constants do not meet those of the other sources of a unity batch.
namespace quillo_flash_module_test {
namespace {

using hwasim::quillo::CommandRecord;
using hwasim::quillo::NvmHolder;

constexpr u16 kRequestResource = 0x0008;
constexpr u16 kReleaseResource = 0x0009;
constexpr u16 kNvmRead = 0x0701;
constexpr u16 kNvmErase = 0x0702;
constexpr u16 kNvmUpdate = 0x0703;
constexpr u32 kSrWords = 2048;

// Where the test image puts its modules (4 KB-unit pointer words) and what the module map says of them.
struct ModuleRow {
    u32 module;
    int pointer; // -1: none
    u32 size;
    u32 base; // flash offset
};
// Module 7 and the EMP image share the area of FPA 29, as on the device; module 3 has FPA 30 to itself.
constexpr u32 kEmpBase = 0x100000;
constexpr u32 kModule7Base = kEmpBase;
constexpr u32 kModule3Base = 0x300000;
constexpr ModuleRow kMap[] = {
    {0, -1, 0x10000, 0},
    {3, 0x09, 0x2000, kModule3Base},
    {7, 0x05, 0x122000, kModule7Base},
    {20, 0x0B, 0x122000, kEmpBase},
    {29, 0x40, 0x122000, kEmpBase},
    {30, 0x46, 0x2000, kModule3Base},
    {36, -1, 0x2000, 0},
};

const ModuleRow* RowOf(u32 module) {
    for (const ModuleRow& row : kMap) {
        if (row.module == module) {
            return &row;
        }
    }
    return nullptr;
}

u16 PointerWord(u32 base) {
    return (u16)(0x8000 | base / 0x1000);
}

// The valid basic bank the module map reports for module 0.
u32 gShadowRamBank = 0;

BOOLEAN MapSupported(HWA_ADAPTER_HANDLE, u32 module) {
    return RowOf(module) != nullptr;
}
HWA_STATUS MapSize(HWA_ADAPTER_HANDLE, u32 module, u32* size) {
    const ModuleRow* row = RowOf(module);
    if (row == nullptr || size == nullptr) {
        return HWA_PARAMETER_INVALID;
    }
    *size = row->size;
    return HWA_SUCCESS;
}
HWA_STATUS MapPointer(HWA_ADAPTER_HANDLE, u32 module, u8* pointer) {
    const ModuleRow* row = RowOf(module);
    if (row == nullptr || row->pointer < 0 || pointer == nullptr) {
        return HWA_PARAMETER_INVALID;
    }
    *pointer = (u8)row->pointer;
    return HWA_SUCCESS;
}
HWA_STATUS MapOffset(HWA_ADAPTER_HANDLE, u32 module, u32* offset) {
    const ModuleRow* row = RowOf(module);
    if (row == nullptr || offset == nullptr) {
        return HWA_PARAMETER_INVALID;
    }
    *offset = module == 0 ? gShadowRamBank : row->base;
    return HWA_SUCCESS;
}

// A byte of the test pattern the image holds at a flash offset.
u8 Pattern(u32 at) {
    return (u8)(at * 7 + (at >> 12));
}

class QuilloModuleEngine : public quillotest::QuilloOpenAdapterTest {
  protected:
    QuilloModuleEngine()
        : QuilloOpenAdapterTest(HWA_DEBUG_FLASH | HWA_DEBUG_ERRORS | HWA_DEBUG_START_STOP_RESET) {}

    // The board with the test image (a small shadow RAM and a 4 MB flash unless the keys say otherwise), the
    // adapter opened with the tool's flags, the module map installed.
    void Open(const std::string& keys = "", u32 flashBytes = 0x400000) {
        std::vector<u8> image = kestrup_test::QuilloFlashWith(
            {
                {0x05, PointerWord(kModule7Base)},
                {0x09, PointerWord(kModule3Base)},
                {0x0B, PointerWord(kEmpBase)},
                {0x40, PointerWord(kEmpBase)},
                {0x41, 0x122},
                {0x46, PointerWord(kModule3Base)},
                {0x47, 0x2},
            },
            kSrWords, flashBytes);
        for (const u32 base : {kEmpBase, kModule3Base}) {
            for (u32 at = base; at < base + 0x4000 && at < flashBytes; at++) {
                image[at] = Pattern(at);
            }
        }
        // The EMP image's firmware version, 6.1 with its halves swapped: a firmware that knows the
        // read-only update module.
        const u8 version[] = {0x06, 0x00, 0x01, 0x00};
        std::copy(std::begin(version), std::end(version), image.begin() + kEmpBase + 0x3C8);
        const std::string size = "flash_bytes = \"" + std::to_string(flashBytes / 0x100000) + "M\"\n";
        ASSERT_NO_FATAL_FAILURE(QuilloOpenAdapterTest::Open(size + "sr_words = 2048\n" + keys, image));
        HWA_ADAPTER_FUNCTIONS& ops = _HwaAdapterOf(handle_)->Functions;
        ops.IsFlashModuleSupported = MapSupported;
        ops.GetFlashModuleSize = MapSize;
        ops.GetFlashModulePointerOffset = MapPointer;
        ops.GetFlashModuleOffset = MapOffset;
        gShadowRamBank = 0;
    }

    // The NVM commands of `opcode` as the firmware took them.
    struct Nvm {
        u8 flags;
        u8 pointer;
        u16 length;
        u32 offset;
    };
    static std::vector<Nvm> NvmCommands(u16 opcode) {
        std::vector<Nvm> out;
        for (const CommandRecord& c : CommandsOf(opcode)) {
            out.push_back({c.descriptor[16], c.descriptor[17], Get16(c, 18), Get32(c, 20) & 0xFFFFFF});
        }
        return out;
    }
    static std::vector<u16> Opcodes() {
        std::vector<u16> out;
        for (const CommandRecord& c : Model().commands()) {
            out.push_back(c.opcode);
        }
        return out;
    }
    static std::vector<u8> FlashAt(u32 offset, u32 length) {
        const auto flash = Model().flash();
        return std::vector<u8>(flash.begin() + offset, flash.begin() + offset + length);
    }
};

// A read names the module by its pointer word, starts afresh at every 4 KB boundary of the flash and
// flags the chunk that reaches the end; each chunk is its own read ownership on the Tools queue, and the
// queue is given back at the end.
TEST_F(QuilloModuleEngine, ReadsInChunksEndingAtFlashPages) {
    ASSERT_NO_FATAL_FAILURE(Open());
    struct Case {
        u32 module;
        u32 offset;
        u32 length;
        std::vector<u16> chunks;
        u32 flashOffset;
    };
    const Case cases[] = {
        {20, 0x1FF0, 0x20, {0x10, 0x10}, kEmpBase + 0x1FF0},
        {20, 0, 10000, {4096, 4096, 1808}, kEmpBase},
        {7, 0x800, 0x1000, {0x800, 0x800}, kModule7Base + 0x800},
        {3, 0x1000, 0x1000, {0x1000}, kModule3Base + 0x1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        Model().clearCommands();
        std::vector<u8> buffer(c.length, 0xAA);
        ASSERT_EQ(HwaReadFlashModule(handle_, c.module, c.offset, buffer.data(), c.length), HWA_SUCCESS);
        EXPECT_EQ(buffer, FlashAt(c.flashOffset, c.length));
        const std::vector<Nvm> reads = NvmCommands(kNvmRead);
        ASSERT_EQ(reads.size(), c.chunks.size());
        u32 offset = c.offset;
        for (size_t i = 0; i < reads.size(); i++) {
            EXPECT_EQ(reads[i].pointer, RowOf(c.module)->pointer);
            EXPECT_EQ(reads[i].offset, offset);
            EXPECT_EQ(reads[i].length, c.chunks[i]);
            EXPECT_EQ(reads[i].flags & 1, i + 1 == reads.size() ? 1 : 0) << "only the last chunk is flagged";
            offset += c.chunks[i];
        }
        EXPECT_EQ(CommandsOf(kRequestResource).size(), c.chunks.size());
        EXPECT_EQ(CommandsOf(kReleaseResource).size(), c.chunks.size());
        EXPECT_EQ(ToolsReferences(), 0);
        EXPECT_EQ(Model().nvmHolder(), NvmHolder::Free);
    }
}

// The shadow RAM is read from the valid basic bank in the flat address space (pointer byte 0).
TEST_F(QuilloModuleEngine, ShadowRamReadsStartAtTheValidBank) {
    ASSERT_NO_FATAL_FAILURE(Open());
    gShadowRamBank = 0x10000;
    std::vector<u8> buffer(0x10);
    ASSERT_EQ(HwaReadFlashModule(handle_, 0, 0x20, buffer.data(), (u32)buffer.size()), HWA_SUCCESS);
    const std::vector<Nvm> reads = NvmCommands(kNvmRead);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].pointer, 0);
    EXPECT_EQ(reads[0].offset, 0x10020u);
}

// A read ownership the caller holds serves every chunk and is still held afterwards.
TEST_F(QuilloModuleEngine, ReadUsesTheCallersOwnership) {
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_EQ(HwaAcquireFlashOwnership(handle_, FALSE), HWA_SUCCESS);
    Model().clearCommands();
    std::vector<u8> buffer(0x2000);
    ASSERT_EQ(HwaReadFlashModule(handle_, 20, 0, buffer.data(), (u32)buffer.size()), HWA_SUCCESS);
    EXPECT_EQ(NvmCommands(kNvmRead).size(), 2u);
    EXPECT_TRUE(CommandsOf(kRequestResource).empty());
    EXPECT_TRUE(CommandsOf(kReleaseResource).empty());
    EXPECT_TRUE(_HwaAdapterOf(handle_)->FlashInfo.ReadOwnershipHeld);
    EXPECT_EQ(Model().nvmHolder(), NvmHolder::ToolsQueue);
    EXPECT_EQ(HwaReleaseFlashOwnership(handle_), HWA_SUCCESS);
}

// A read the firmware answers busy is asked again every 50 ms, each time inside its own read ownership;
// busy for 8 s it fails with 0xC86A2052 and leaves the buffer prefilled.
TEST_F(QuilloModuleEngine, ReadRetriesWhileTheFirmwareIsBusy) {
    struct Case {
        u32 busy;
        HWA_STATUS result;
        size_t reads;
        const char* message;
    };
    const Case cases[] = {
        {3, HWA_SUCCESS, 4, "Device was busy for 150 ms."},
        {1000, HWA_FLASH_READ_FAILED, 161, "Device was busy for 8000 ms."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.busy);
        ASSERT_NO_FATAL_FAILURE(Open());
        Model().makeNvmBusy(c.busy);
        std::vector<u8> buffer(0x40, 0xAA);
        EXPECT_EQ(HwaReadFlashModule(handle_, 3, 0, buffer.data(), (u32)buffer.size()), c.result);
        EXPECT_TRUE(Said(c.message));
        EXPECT_EQ(NvmCommands(kNvmRead).size(), c.reads);
        EXPECT_EQ(CommandsOf(kRequestResource).size(), c.reads);
        EXPECT_EQ(buffer,
                  c.result == HWA_SUCCESS ? FlashAt(kModule3Base, 0x40) : std::vector<u8>(0x40, 0xFF));
        EXPECT_EQ(Model().nvmHolder(), NvmHolder::Free);
    }
}

// What a read refuses before it sends anything, and what it answers when ownership is refused: the
// buffer is then all 0xFF, not what it held.
TEST_F(QuilloModuleEngine, ReadRefusals) {
    ASSERT_NO_FATAL_FAILURE(Open());
    struct Case {
        const char* name;
        u32 module;
        u32 offset;
        u32 length;
        HWA_STATUS result;
        const char* message;
    };
    const Case cases[] = {
        {"unsupported", 5, 0, 4, HWA_PARAMETER_INVALID, nullptr},
        {"read-only update module", 36, 0, 4, HWA_NOT_SUPPORTED_IN_CURRENT_MODE,
         "Error: Read of RO Update Module from Flash not supported."},
        {"offset at the end", 3, 0x2000, 4, HWA_PARAMETER_INVALID,
         "Error: _HwaQuilloReadFlashModule returned 1"},
        {"past the end", 3, 0x1FF0, 0x20, HWA_PARAMETER_INVALID,
         "Error: Requested Offset+BufferSize overlaps module size."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Model().clearCommands();
        (void)Messages();
        std::vector<u8> buffer(c.length, 0xAA);
        EXPECT_EQ(_HwaQuilloReadFlashModule(handle_, c.module, c.offset, buffer.data(), c.length), c.result);
        EXPECT_TRUE(NvmCommands(kNvmRead).empty());
        if (c.message != nullptr) {
            EXPECT_TRUE(Said(c.message));
        }
        EXPECT_EQ(ToolsReferences(), 0);
    }

    Model().holdNvmByOtherAgent(3600000);
    Model().clearCommands();
    std::vector<u8> buffer(0x20, 0xAA);
    EXPECT_EQ(HwaReadFlashModule(handle_, 20, 0x1FF0, buffer.data(), (u32)buffer.size()),
              HWA_RESOURCE_UNAVAILABLE);
    EXPECT_EQ(buffer, std::vector<u8>(0x20, 0xFF));
    EXPECT_TRUE(NvmCommands(kNvmRead).empty());
    EXPECT_EQ(ToolsReferences(), 0);
}

// The update's refusals come before the Tools queue is taken or anything is sent.
TEST_F(QuilloModuleEngine, UpdateRefusals) {
    ASSERT_NO_FATAL_FAILURE(Open());
    u8 data[0x20] = {};
    struct Case {
        const char* name;
        u32 module;
        u32 offset;
        u32 length;
        HWA_STATUS result;
        const char* message;
    };
    const Case cases[] = {
        {"shadow RAM", 0, 0, 4, HWA_PARAMETER_INVALID, nullptr},
        {"unsupported", 5, 0, 4, HWA_WRONG_MODULE_FOR_DEVICE, nullptr},
        {"part of the read-only update module", 36, 0x10, 4, HWA_NOT_SUPPORTED_IN_CURRENT_MODE,
         "_HwaQuilloUpdateFlashModuleEx: Error - Partial update of RO Update Module not supported"},
        {"offset at the end", 3, 0x2000, 4, HWA_FLASH_IMAGE_BAD,
         "_HwaQuilloUpdateFlashModuleEx: Error - Requested Offset+BufferSize overlaps module size 0x2000"},
        {"past the end", 3, 0x1FF0, 0x20, HWA_FLASH_IMAGE_BAD,
         "_HwaQuilloUpdateFlashModuleEx: Error 0xC86A2010 - Flash image is bad. NVM Module (3) update "
         "failed."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Model().clearCommands();
        (void)Messages();
        EXPECT_EQ(_HwaQuilloUpdateFlashModuleEx(handle_, c.module, HWA_QUILLO_PRESERVE_FULL, c.offset, data,
                                                c.length),
                  c.result);
        EXPECT_TRUE(NvmCommands(kNvmErase).empty());
        EXPECT_TRUE(NvmCommands(kNvmUpdate).empty());
        if (c.message != nullptr) {
            EXPECT_TRUE(Said(c.message));
        }
        EXPECT_EQ(ToolsReferences(), 0);
    }
    // Nothing to write: refused before the erase would leave the module empty.
    EXPECT_EQ(_HwaQuilloUpdateFlashModuleEx(handle_, 3, HWA_QUILLO_PRESERVE_FULL, 0x10, nullptr, 4),
              HWA_PARAMETER_INVALID);
    EXPECT_EQ(_HwaQuilloUpdateFlashModuleEx(handle_, 3, HWA_QUILLO_PRESERVE_FULL, 0, data, 0),
              HWA_PARAMETER_INVALID);
    u32 length = 0x2001;
    EXPECT_EQ(_HwaQuilloWriteFlashModule(handle_, 3, HWA_QUILLO_PRESERVE_FULL, data, &length),
              HWA_FLASH_IMAGE_BAD);
    EXPECT_EQ(_HwaQuilloWriteFlashModule(handle_, 3, HWA_QUILLO_PRESERVE_FULL, data, nullptr),
              HWA_PARAMETER_INVALID);
    EXPECT_EQ(_HwaQuilloEraseFlashModule(handle_, 0), HWA_FLASH_ERASE_FAILED);
    EXPECT_TRUE(NvmCommands(kNvmErase).empty());
}

// Ownership another agent holds: the erase and the write fail with their own codes and send nothing.
TEST_F(QuilloModuleEngine, OwnershipRefusedByTheFirmware) {
    ASSERT_NO_FATAL_FAILURE(Open());
    const std::vector<u8> before = FlashAt(kModule3Base, 0x2000);
    Model().holdNvmByOtherAgent(3600000);
    Model().clearCommands();
    std::vector<u8> data(0x100, 0x5A);
    u32 length = (u32)data.size();
    EXPECT_EQ(_HwaQuilloEraseFlashModule(handle_, 3), HWA_FLASH_ERASE_FAILED);
    EXPECT_EQ(_HwaQuilloWriteFlashModule(handle_, 3, HWA_QUILLO_PRESERVE_FULL, data.data(), &length),
              HWA_RESOURCE_ALLOCATION_FAILED);
    EXPECT_EQ(HwaUpdateFlashModule(handle_, 3, data.data(), length), HWA_FLASH_ERASE_FAILED);
    EXPECT_TRUE(NvmCommands(kNvmErase).empty());
    EXPECT_TRUE(NvmCommands(kNvmUpdate).empty());
    EXPECT_EQ(FlashAt(kModule3Base, 0x2000), before);
    EXPECT_EQ(ToolsReferences(), 0);
}

std::vector<u8> Data(u32 length, u8 seed) {
    std::vector<u8> data(length);
    for (u32 i = 0; i < length; i++) {
        data[i] = (u8)(seed + i * 13 + (i >> 8));
    }
    return data;
}

// A whole-module update: the FPA erased, then 4096, 4096 and 1808 bytes with only the last chunk flagged,
// each answered by its completion event; the module holds the data afterwards.
TEST_F(QuilloModuleEngine, WritesInChunksWithCompletions) {
    ASSERT_NO_FATAL_FAILURE(Open());
    std::vector<u8> data = Data(10000, 0x31);
    ASSERT_EQ(HwaUpdateFlashModule(handle_, 7, data.data(), (u32)data.size()), HWA_SUCCESS);
    const std::vector<Nvm> erases = NvmCommands(kNvmErase);
    ASSERT_EQ(erases.size(), 1u);
    EXPECT_EQ(erases[0].pointer, 0x40) << "FPA 29";
    EXPECT_EQ(erases[0].offset, 0u);
    EXPECT_EQ(erases[0].length, 0xFFFF);
    EXPECT_EQ(erases[0].flags & 1, 1);
    const std::vector<Nvm> writes = NvmCommands(kNvmUpdate);
    ASSERT_EQ(writes.size(), 3u);
    const u16 lengths[] = {4096, 4096, 1808};
    for (size_t i = 0; i < writes.size(); i++) {
        EXPECT_EQ(writes[i].pointer, 0x05);
        EXPECT_EQ(writes[i].offset, 4096u * i);
        EXPECT_EQ(writes[i].length, lengths[i]);
        EXPECT_EQ(writes[i].flags & 1, i == 2 ? 1 : 0);
    }
    EXPECT_EQ(FlashAt(kModule7Base, (u32)data.size()), data);
    EXPECT_EQ(ToolsReferences(), 0);
    EXPECT_EQ(Model().nvmHolder(), NvmHolder::Free);
    EXPECT_FALSE(_HwaAdapterOf(handle_)->FlashInfo.WriteOwnershipHeld);
}

// A completion that is missing or names another chunk ends the write at that chunk: 0xC86A0004 from the
// writer, 0xC86A2051 from the update.
TEST_F(QuilloModuleEngine, CompletionMustMatchTheChunk) {
    for (const char* fault : {"wrong-offset", "wrong-length", "wrong-module", "missing"}) {
        SCOPED_TRACE(fault);
        ASSERT_NO_FATAL_FAILURE(Open(std::string("nvm_event_fault = \"") + fault + "\""));
        std::vector<u8> data = Data(0x2000, 0x42);
        u32 length = (u32)data.size();
        ASSERT_EQ(_HwaQuilloEraseFlashModule(handle_, 3), HWA_SUCCESS);
        EXPECT_EQ(_HwaQuilloWriteFlashModule(handle_, 3, HWA_QUILLO_PRESERVE_FULL, data.data(), &length),
                  HWA_TIMEOUT_ERROR);
        EXPECT_EQ(NvmCommands(kNvmUpdate).size(), 1u) << "nothing after the first chunk";
        EXPECT_TRUE(Said("Error: _HwaQuilloWriteFlashModule returned c86a0004"));
        EXPECT_EQ(Model().nvmHolder(), NvmHolder::Free);

        Model().clearCommands();
        EXPECT_EQ(HwaUpdateFlashModule(handle_, 3, data.data(), length), HWA_FLASH_WRITE_FAILED);
        EXPECT_TRUE(
            Said("_HwaQuilloUpdateFlashModuleEx: Error 0xC86A2051 - Flash write failed. NVM Module (3) "
                 "update failed."));
    }
}

// A part of a module: the whole module is read, the caller's bytes patched in, the FPA erased and the whole
// module written back, in that order. Nothing else of the module changes.
TEST_F(QuilloModuleEngine, PartialUpdateReadsPatchesErasesAndWrites) {
    ASSERT_NO_FATAL_FAILURE(Open());
    std::vector<u8> expected = FlashAt(kModule3Base, 0x2000);
    std::vector<u8> patch = Data(0x10, 0x77);
    std::copy(patch.begin(), patch.end(), expected.begin() + 0x100);
    ASSERT_EQ(_HwaQuilloUpdateFlashModule(handle_, 3, 0x100, patch.data(), (u32)patch.size()), HWA_SUCCESS);
    EXPECT_EQ(FlashAt(kModule3Base, 0x2000), expected);

    std::vector<u16> order;
    for (u16 opcode : Opcodes()) {
        if (opcode == kNvmRead || opcode == kNvmErase || opcode == kNvmUpdate) {
            order.push_back(opcode);
        }
    }
    EXPECT_EQ(order, (std::vector<u16>{kNvmRead, kNvmRead, kNvmErase, kNvmUpdate, kNvmUpdate}));
    EXPECT_EQ(NvmCommands(kNvmErase)[0].pointer, 0x46) << "FPA 30";
    for (const Nvm& write : NvmCommands(kNvmUpdate)) {
        EXPECT_EQ(write.pointer, 0x09);
        EXPECT_EQ(write.length, 0x1000);
    }
    EXPECT_EQ(ToolsReferences(), 0);
}

// The NVM resource is taken afresh before a chunk when less than 80 s of its grant are left: before every
// chunk with a 60 s grant, never with an hour. A grant that ran out while the caller held the ownership
// is taken afresh too, and the caller still holds the ownership afterwards.
TEST_F(QuilloModuleEngine, RefreshesTheNvmGrantBeforeItRunsOut) {
    struct Case {
        const char* keys;
        size_t requests;
    };
    for (const Case& c : {Case{"nvm_grant_ms = 60000", 4}, Case{"nvm_grant_ms = 3600000", 1}}) {
        SCOPED_TRACE(c.keys);
        ASSERT_NO_FATAL_FAILURE(Open(c.keys));
        std::vector<u8> data = Data(10000, 0x11);
        u32 length = (u32)data.size();
        ASSERT_EQ(_HwaQuilloEraseFlashModule(handle_, 7), HWA_SUCCESS);
        Model().clearCommands();
        ASSERT_EQ(_HwaQuilloWriteFlashModule(handle_, 7, HWA_QUILLO_PRESERVE_FULL, data.data(), &length),
                  HWA_SUCCESS);
        EXPECT_EQ(CommandsOf(kRequestResource).size(), c.requests);
        EXPECT_EQ(CommandsOf(kReleaseResource).size(), c.requests);
        EXPECT_EQ(FlashAt(kModule7Base, length), data);
    }

    ASSERT_NO_FATAL_FAILURE(Open("nvm_grant_ms = 1"));
    ASSERT_EQ(HwaAcquireFlashOwnership(handle_, TRUE), HWA_SUCCESS);
    ASSERT_EQ(_HwaQuilloEraseFlashModule(handle_, 3), HWA_SUCCESS);
    HwaDelayMilliseconds(10);
    ASSERT_EQ(Model().nvmHolder(), NvmHolder::Free) << "the firmware took the grant back";
    std::vector<u8> data = Data(0x2000, 0x23);
    u32 length = (u32)data.size();
    EXPECT_EQ(_HwaQuilloWriteFlashModule(handle_, 3, HWA_QUILLO_PRESERVE_FULL, data.data(), &length),
              HWA_SUCCESS);
    EXPECT_EQ(FlashAt(kModule3Base, length), data);
    EXPECT_TRUE(_HwaAdapterOf(handle_)->FlashInfo.WriteOwnershipHeld) << "the caller's ownership stays";
    EXPECT_EQ(HwaReleaseFlashOwnership(handle_), HWA_SUCCESS);

    // A grant counted before the 32-bit timer wrapped, 10 s from its end: taken afresh, not read as 71
    // minutes away.
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_EQ(HwaAcquireFlashOwnership(handle_, TRUE), HWA_SUCCESS);
    ASSERT_EQ(_HwaQuilloEraseFlashModule(handle_, 3), HWA_SUCCESS);
    const u32 timer = _HwaReadMacReg(handle_, QUILLO_FREE_RUNNING_TIMER);
    Interface()->head.hw.nvm.hw_semaphore_timeout = ((u64)1 << 32) + timer + 10000000;
    Model().clearCommands();
    length = 0x1000;
    EXPECT_EQ(_HwaQuilloWriteFlashModule(handle_, 3, HWA_QUILLO_PRESERVE_FULL, data.data(), &length),
              HWA_SUCCESS);
    EXPECT_EQ(CommandsOf(kRequestResource).size(), 1u);
    EXPECT_EQ(HwaReleaseFlashOwnership(handle_), HWA_SUCCESS);
}

// A module erase or write whose closing release the firmware refuses fails (the flash already took it,
// the resource stays this adapter's); the next takes the ownership over and gives it back.
TEST_F(QuilloModuleEngine, ARefusedReleaseFailsTheModuleWriteAndTheNextGivesItBack) {
    std::vector<u8> data = Data(0x1000, 0x5A);
    const struct {
        const char* name;
        std::function<HWA_STATUS(HWA_ADAPTER_HANDLE)> run;
    } rows[] = {
        {"erase", [](HWA_ADAPTER_HANDLE h) { return _HwaQuilloEraseFlashModule(h, 3); }},
        {"write",
         [&data](HWA_ADAPTER_HANDLE h) {
             u32 length = (u32)data.size();
             return _HwaQuilloWriteFlashModule(h, 3, HWA_QUILLO_PRESERVE_FULL, data.data(), &length);
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_NO_FATAL_FAILURE(Open());
        ASSERT_EQ(_HwaQuilloEraseFlashModule(handle_, 3), HWA_SUCCESS);
        Model().refusals().arm({.opcode = kReleaseResource});
        EXPECT_NE(row.run(handle_), HWA_SUCCESS);
        Model().refusals().disarm();
        EXPECT_EQ(Model().nvmHolder(), NvmHolder::ToolsQueue);
        Model().clearCommands();
        EXPECT_EQ(row.run(handle_), HWA_SUCCESS);
        EXPECT_TRUE(CommandsOf(kRequestResource).empty()) << "the owed ownership is taken over";
        EXPECT_EQ(CommandsOf(kReleaseResource).size(), 1u);
        EXPECT_EQ(Model().nvmHolder(), NvmHolder::Free);
        EXPECT_FALSE(_HwaAdapterOf(handle_)->FlashInfo.WriteOwnershipHeld);
        EXPECT_EQ(ToolsReferences(), 0);
    }
    EXPECT_EQ(FlashAt(kModule3Base, (u32)data.size()), data) << "the write taken over ended whole";
}

// A new EMP image: the firmware resets itself a moment after the writer lets the NVM go; the engine waits
// for that reset to begin and to end, starts the admin queue again and gives the Tools queue back to the
// caller's references. The queue works afterwards. A write ownership the caller held ends with the new
// image (the reset ends the firmware's grant), and so does its reference on the queue.
TEST_F(QuilloModuleEngine, EmpImageWriteRestartsTheQueue) {
    struct Case {
        s32 callerReferences;
        bool callerOwnsNvm;
    };
    for (const Case& c : {Case{0, false}, Case{1, false}, Case{1, true}}) {
        const s32 callerReferences = c.callerReferences;
        SCOPED_TRACE(std::to_string(callerReferences) + (c.callerOwnsNvm ? " owning" : ""));
        ASSERT_NO_FATAL_FAILURE(Open());
        if (callerReferences != 0) {
            ASSERT_EQ(_HwaQuilloAcquireToolsAq(handle_, TRUE), HWA_SUCCESS);
        }
        if (c.callerOwnsNvm) {
            ASSERT_EQ(HwaAcquireFlashOwnership(handle_, TRUE), HWA_SUCCESS);
        }
        Interface()->CurrentTxQueue = 2;
        Interface()->CurrentRxQueue = 3;
        Interface()->head.hw.adapter_stopped = 1;
        std::vector<u8> data = Data(0x3000, 0x5D);
        ASSERT_EQ(HwaUpdateFlashModule(handle_, 20, data.data(), (u32)data.size()), HWA_SUCCESS);
        const std::vector<std::string> lines = Messages();
        const auto count = [&lines](const char* text) {
            return std::count_if(lines.begin(), lines.end(),
                                 [text](const std::string& l) { return l.find(text) != std::string::npos; });
        };
        EXPECT_EQ(count("EMP Image Update: EMPR reset start"), 2);
        EXPECT_EQ(count("EMP Image Update: EMP reset done after"), 1) << "the firmware did reset";
        EXPECT_EQ(ToolsReferences(), callerReferences);
        EXPECT_FALSE(_HwaAdapterOf(handle_)->FlashInfo.WriteOwnershipHeld);
        EXPECT_EQ(Model().nvmHolder(), NvmHolder::Free);
        EXPECT_TRUE(Interface()->head.access.AdminQueueRunning);
        EXPECT_EQ(Interface()->CurrentTxQueue, 0u);
        EXPECT_EQ(Interface()->CurrentRxQueue, 0u);
        EXPECT_EQ(Interface()->head.hw.adapter_stopped, 0) << "the adapter counts as started again";
        EXPECT_FALSE(Model().empResetPending());
        EXPECT_EQ(FlashAt(kEmpBase, (u32)data.size()), data);

        std::vector<u8> back(0x100);
        EXPECT_EQ(HwaReadFlashModule(handle_, 20, 0, back.data(), (u32)back.size()), HWA_SUCCESS);
        EXPECT_TRUE(std::equal(back.begin(), back.end(), data.begin()));
        if (callerReferences != 0) {
            EXPECT_EQ(_HwaQuilloReleaseToolsAq(handle_), HWA_SUCCESS);
        }
        EXPECT_EQ(ToolsReferences(), 0);
    }
}

// While the firmware commits the shadow RAM it answers module updates busy: the chunk is sent again every
// 50 ms, and a firmware still busy after 8 s fails the write with 0xC86A2051.
TEST_F(QuilloModuleEngine, RetriesWhileTheFirmwareIsBusy) {
    struct Case {
        const char* keys;
        HWA_STATUS result;
        const char* message;
    };
    const Case cases[] = {
        {"nvm_commit_us = 300000", HWA_SUCCESS, "Device was busy for 300 ms while updating module."},
        {"nvm_commit_us = 9000000", HWA_FLASH_WRITE_FAILED,
         "Device was busy for 8000 ms while updating module."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        ASSERT_NO_FATAL_FAILURE(Open(c.keys));
        ASSERT_EQ(HwaAcquireFlashOwnership(handle_, TRUE), HWA_SUCCESS);
        // A shadow-RAM word with the last-command flag starts the commit.
        u16 word = 0x1234;
        ASSERT_EQ(quillo_aq_update_nvm(&Interface()->head.hw, 0, 0x30 * 2, sizeof word, &word, TRUE, 0, NULL),
                  0);
        Model().clearCommands();
        (void)Messages();
        std::vector<u8> data(0x100, 0);
        u32 length = (u32)data.size();
        EXPECT_EQ(_HwaQuilloWriteFlashModule(handle_, 3, HWA_QUILLO_PRESERVE_FULL, data.data(), &length),
                  c.result);
        EXPECT_TRUE(Said(c.message));
        const std::vector<CommandRecord> updates = CommandsOf(kNvmUpdate);
        ASSERT_GE(updates.size(), 2u);
        for (size_t i = 1; i < updates.size(); i++) {
            EXPECT_GE(updates[i].atNs - updates[i - 1].atNs, 50000000u) << "50 ms apart";
        }
        (void)HwaReleaseFlashOwnership(handle_);
    }
}

// The read-only update module is written whole, named by pointer byte 1; the firmware keeps it apart.
TEST_F(QuilloModuleEngine, ReadOnlyUpdateModuleIsWrittenWhole) {
    ASSERT_NO_FATAL_FAILURE(Open());
    std::vector<u8> data = Data(0x2000, 0x19);
    ASSERT_EQ(HwaUpdateFlashModule(handle_, 36, data.data(), (u32)data.size()), HWA_SUCCESS);
    const std::vector<Nvm> writes = NvmCommands(kNvmUpdate);
    ASSERT_EQ(writes.size(), 2u);
    for (const Nvm& write : writes) {
        EXPECT_EQ(write.pointer, 1);
    }
    EXPECT_EQ(NvmCommands(kNvmErase)[0].pointer, 0x46) << "FPA 30";
    EXPECT_EQ(Model().roUpdateModule(), data);
}

std::vector<u64> gProgress;
void RecordProgress(u64 percent) {
    gProgress.push_back(percent);
}

// The whole flash through the window, dword by dword, with progress; a short or missing buffer learns the
// size; without a window there is no flash size to read.
TEST_F(QuilloModuleEngine, ReadsTheWholeFlashThroughTheWindow) {
    // A 2 MB part: the window follows it.
    ASSERT_NO_FATAL_FAILURE(Open("flash_id = 0x1F46", 0x200000));
    u32 size = 0;
    ASSERT_EQ(HwaGetFlashSize(handle_, &size), HWA_SUCCESS);
    ASSERT_EQ(size, 0x200000u);
    u32 length = size - 1;
    std::vector<u8> buffer(size, 0xAA);
    EXPECT_EQ(HwaReadFlashImage(handle_, buffer.data(), &length, nullptr), HWA_NOT_ENOUGH_SPACE);
    EXPECT_EQ(length, size);
    length = 0;
    EXPECT_EQ(HwaReadFlashImage(handle_, nullptr, &length, nullptr), HWA_NOT_ENOUGH_SPACE);
    EXPECT_EQ(length, size);

    gProgress.clear();
    ASSERT_EQ(HwaReadFlashImage(handle_, buffer.data(), &length, RecordProgress), HWA_SUCCESS);
    EXPECT_TRUE(buffer == FlashAt(0, size));
    ASSERT_FALSE(gProgress.empty());
    EXPECT_EQ(gProgress.front(), 0u);
    EXPECT_EQ(gProgress.back(), 99u);
    EXPECT_TRUE(std::is_sorted(gProgress.begin(), gProgress.end()));

    ASSERT_NO_FATAL_FAILURE(Open("flash_window = false"));
    length = size;
    EXPECT_EQ(HwaReadFlashImage(handle_, buffer.data(), &length, nullptr), HWA_FLASH_DOES_NOT_EXIST);
}

} // namespace
} // namespace quillo_flash_module_test
